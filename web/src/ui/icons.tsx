import type { ReactNode } from "react";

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

// The failure kinds of an error panel, each its own mark.
const errorKindPaths: Record<string, ReactNode> = {
  connect: <path d="M5.5 2.5v3M10.5 2.5v3M3.5 5.5h9v2a4.5 4.5 0 0 1-9 0zM8 12v2" />,
  dns: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M2.5 8h11M8 2.5c-2 2-2 9 0 11M8 2.5c2 2 2 9 0 11" />
    </>
  ),
  tls: (
    <>
      <rect x="3.5" y="7" width="9" height="6.5" rx="1" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </>
  ),
  proxy: <path d="M2.5 5.5h9l-2-2M13.5 10.5h-9l2 2" />,
  timeout: (
    <>
      <circle cx="8" cy="8.5" r="5" />
      <path d="M8 6v2.5l1.5 1.5M6.5 2h3" />
    </>
  ),
  protocol: <path d="M2.5 8h2l1.5-3 2 6 1.5-3h4" />,
  invalidRequest: <path d="M8 2.5l5.5 10h-11zM8 6.5v3M8 11.2v.1" />,
  cancelled: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M4.2 11.8l7.6-7.6" />
    </>
  ),
  undefinedVariable: (
    <path d="M6 2.5c-1.5 0-2 .5-2 2v1.5c0 1-.5 2-1.5 2 1 0 1.5 1 1.5 2v1.5c0 1.5.5 2 2 2M10 2.5c1.5 0 2 .5 2 2v1.5c0 1 .5 2 1.5 2-1 0-1.5 1-1.5 2v1.5c0 1.5-.5 2-2 2" />
  ),
  failed: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M8 5v3.5M8 10.8v.1" />
    </>
  ),
};

export const ErrorKindIcon = ({ kind }: { kind: string }) => (
  <svg {...common} data-icon={kind in errorKindPaths ? kind : "failed"}>
    {errorKindPaths[kind] ?? errorKindPaths.failed}
  </svg>
);
