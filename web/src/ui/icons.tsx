// Small line icons drawn with SVG (no icon font, no emoji).
const common = {
  width: 14,
  height: 14,
  viewBox: "0 0 16 16",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.5,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export const SaveIcon = () => (
  <svg {...common}>
    <path d="M3 2.5h8l2.5 2.5v8.5h-10.5z" />
    <path d="M5.5 2.5v3h4v-3M5 13.5v-4h6v4" />
  </svg>
);

export const LockIcon = () => (
  <svg {...common}>
    <rect x="3.5" y="7" width="9" height="6.5" rx="1" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
  </svg>
);

export const StackIcon = () => (
  <svg {...common}>
    <rect x="2.5" y="2.5" width="11" height="11" rx="1" />
    <path d="M2.5 8h11" />
  </svg>
);

export const SideIcon = () => (
  <svg {...common}>
    <rect x="2.5" y="2.5" width="11" height="11" rx="1" />
    <path d="M8 2.5v11" />
  </svg>
);

export const KeyIcon = () => (
  <svg {...common}>
    <circle cx="5.5" cy="10.5" r="2.5" />
    <path d="M7.3 8.7l6-6M11 5l1.5 1.5" />
  </svg>
);
