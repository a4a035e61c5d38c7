import { closeCompletion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import * as Dialog from "@radix-ui/react-dialog";
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import * as Context from "@radix-ui/react-context-menu";
import * as RadixSwitch from "@radix-ui/react-switch";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { useEffect, useRef, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from "react";
import { useScrollStrip } from "./scrollStrip";
import { isReturningFocus, useFocusReturn } from "./focusReturn";

type Variant = "primary" | "secondary" | "ghost" | "danger";

// A turning mark beside what is under way; the words next to it say what that is.
export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  icon,
  children,
  className,
  disabled,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm" | "md"; loading?: boolean; icon?: ReactNode }) {
  return (
    <button type="button" className={`btn btn-${variant} btn-${size} ${className ?? ""}`} disabled={disabled || loading} {...rest}>
      {loading ? <Spinner /> : icon}
      {children}
    </button>
  );
}

// `steady`: the control keeps its place in the tree while the content comes and goes (a field
// whose tooltip appears as it is typed into keeps the focus).
export function Tooltip({
  content,
  side = "bottom",
  steady = false,
  children,
}: {
  content: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
  steady?: boolean;
  children: ReactNode;
}) {
  const empty = content === null || content === undefined || content === "";
  if (empty && !steady) return <>{children}</>;
  return (
    <ShownTooltip content={empty ? null : content} side={side}>
      {children}
    </ShownTooltip>
  );
}

// A tooltip stays shut when its control gets the focus back from a closing dialog: it would
// otherwise open over the controls around it without the user having asked for it.
function ShownTooltip({ content, side, children }: { content: ReactNode; side: "top" | "bottom" | "left" | "right"; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <RadixTooltip.Root
      delayDuration={450}
      open={open && content !== null}
      onOpenChange={(next) => {
        if (!next || !isReturningFocus()) setOpen(next);
      }}
    >
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      {content !== null && (
        <RadixTooltip.Portal>
          <RadixTooltip.Content className="tooltip" side={side} sideOffset={6}>
            {content}
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      )}
    </RadixTooltip.Root>
  );
}

export function IconButton({
  label,
  tooltip,
  active,
  size = 26,
  side,
  children,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { label: string; tooltip?: string; active?: boolean; size?: number; side?: "top" | "bottom" | "left" | "right" }) {
  return (
    <Tooltip content={tooltip ?? label} side={side}>
      <button
        type="button"
        aria-label={label}
        className={`icon-btn ${active ? "active" : ""} ${className ?? ""}`}
        style={{ width: size, height: size }}
        {...rest}
      >
        {children}
      </button>
    </Tooltip>
  );
}

export function TextInput({ invalid, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }) {
  return (
    <input
      spellCheck={false}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      className={`text-input ${invalid ? "invalid" : ""} ${className ?? ""}`}
      aria-invalid={invalid || undefined}
      {...rest}
    />
  );
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; label?: string; disabled?: boolean }) {
  return (
    <label className="switch-row">
      <RadixSwitch.Root className="switch" checked={checked} disabled={disabled} onCheckedChange={onChange}>
        <RadixSwitch.Thumb className="switch-thumb" />
      </RadixSwitch.Root>
      {label}
    </label>
  );
}

// `label` names the box for a screen reader when its tooltip (an action, such as "Disable")
// would read wrong beside the checked state; the tooltip names it otherwise.
export function Checkbox({
  checked,
  onChange,
  title,
  label,
  disabled,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  title?: string;
  label?: string;
  disabled?: boolean;
}) {
  return (
    <input
      type="checkbox"
      role="checkbox"
      checked={checked}
      title={title}
      aria-label={label ?? title}
      disabled={disabled}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

export function Badge({ tone = "muted", children, title }: { tone?: string; children: ReactNode; title?: string }) {
  return (
    <span className={`badge tone-${tone}`} title={title}>
      {children}
    </span>
  );
}

export function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="keycap">{children}</kbd>;
}

export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

// A labelled field whose control carries its own id (or its own aria label).
export function FieldRow({ label, htmlFor, hint, children }: { label: string; htmlFor?: string; hint?: string; children: ReactNode }) {
  return (
    <div className="field">
      {htmlFor ? (
        <label className="field-label" htmlFor={htmlFor}>
          {label}
        </label>
      ) : (
        <span className="field-label">{label}</span>
      )}
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </div>
  );
}

export function Banner({ tone = "warning", children, action }: { tone?: "warning" | "danger" | "info"; children: ReactNode; action?: ReactNode }) {
  return (
    <div className={`banner tone-${tone}`} role={tone === "danger" ? "alert" : "note"}>
      <div className="banner-text">{children}</div>
      {action}
    </div>
  );
}

export function EmptyState({ icon, title, text, action }: { icon?: ReactNode; title: string; text?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon && <div className="empty-icon">{icon}</div>}
      <div className="empty-title">{title}</div>
      {text && <div className="empty-text">{text}</div>}
      {action}
    </div>
  );
}

export interface TabItem {
  id: string;
  label: ReactNode;
  badge?: ReactNode;
}

export function TabStrip({
  tabs,
  selected,
  onSelect,
  right,
  label,
}: {
  tabs: TabItem[];
  selected: string;
  onSelect: (id: string) => void;
  right?: ReactNode;
  label?: string;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  useScrollStrip(scroller, selected);
  // One Tab stop (the chosen tab, or the first); the arrow keys, Home and End move the focus
  // along the strip, Enter or Space chooses the focused tab.
  const stop = tabs.some((t) => t.id === selected) ? selected : tabs[0]?.id;
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const all = [...(scroller.current?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [])];
    const at = all.indexOf(document.activeElement as HTMLElement);
    if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    const next =
      e.key === "ArrowRight"
        ? (at + 1) % all.length
        : e.key === "ArrowLeft"
          ? (at - 1 + all.length) % all.length
          : e.key === "Home"
            ? 0
            : e.key === "End"
              ? all.length - 1
              : -1;
    if (next < 0) return;
    e.preventDefault();
    all[next].focus();
  };
  return (
    <div className="tab-strip">
      <div className="tab-strip-scroll" role="tablist" aria-label={label} ref={scroller} onKeyDown={onKeyDown}>
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === selected}
            tabIndex={t.id === stop ? 0 : -1}
            className={`strip-tab ${t.id === selected ? "selected" : ""}`}
            onClick={() => onSelect(t.id)}
          >
            {t.label}
            {t.badge !== undefined && t.badge !== null && t.badge !== 0 && <span className="strip-badge">{t.badge}</span>}
          </button>
        ))}
      </div>
      {right && <div className="tab-strip-right">{right}</div>}
    </div>
  );
}

export function Segmented<T extends string>({
  options,
  value,
  onChange,
  disabled,
}: {
  // `name`: what the option is called when its label alone would not say it (a mark in the label).
  options: { id: T; label: string; name?: string }[];
  value: T;
  onChange: (v: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="segmented" role="group">
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          aria-label={o.name}
          aria-pressed={o.id === value}
          className={o.id === value ? "on" : ""}
          disabled={disabled}
          onClick={() => onChange(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export type MenuEntry =
  | { separator: true }
  | {
      separator?: false;
      // A line of text that cannot be chosen (a menu's title or a note).
      heading?: boolean;
      // A control of its own inside the menu (such as an input), drawn in place of
      // an entry to choose; `label` then only names it for the list.
      row?: ReactNode;
      label: string;
      icon?: ReactNode;
      // Drawn between the icon (or the check) and the label.
      badge?: ReactNode;
      ticked?: boolean;
      disabled?: boolean;
      // Why a disabled entry cannot be chosen, shown as its tooltip.
      reason?: string;
      danger?: boolean;
      shortcut?: string;
      onSelect: () => void;
    };

export const menuHeading = (label: string): MenuEntry => ({ label, heading: true, onSelect: () => {} });

function entries(
  list: MenuEntry[],
  Item: typeof Dropdown.Item | typeof Context.Item,
  Sep: typeof Dropdown.Separator | typeof Context.Separator,
  Label: typeof Dropdown.Label | typeof Context.Label,
) {
  return list.map((e, i) =>
    e.separator ? (
      <Sep key={`s${i}`} className="menu-sep" />
    ) : e.row ? (
      <div key={e.label} className="menu-row">
        {e.row}
      </div>
    ) : e.heading ? (
      <Label key={`h${i}`} className="menu-heading">
        {e.label}
      </Label>
    ) : (
      <Item
        key={e.label}
        className={`menu-item ${e.danger ? "danger" : ""}`}
        disabled={e.disabled}
        title={e.disabled ? e.reason : undefined}
        onSelect={() => e.onSelect()}
      >
        <span className="menu-icon">{e.ticked ? "✓" : e.icon}</span>
        {e.badge}
        <span className="menu-label">{e.label}</span>
        {e.shortcut && <span className="menu-shortcut">{e.shortcut}</span>}
      </Item>
    ),
  );
}

export function DropdownMenu({
  trigger,
  items,
  align = "start",
  open,
  onOpenChange,
}: {
  trigger: ReactNode;
  items: MenuEntry[];
  align?: "start" | "end";
  // Given when the owner closes the menu itself (from a control inside it).
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  return (
    <Dropdown.Root modal={false} open={open} onOpenChange={onOpenChange}>
      <Dropdown.Trigger asChild>{trigger}</Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu" align={align} collisionPadding={8} sideOffset={4}>
          {entries(items, Dropdown.Item, Dropdown.Separator, Dropdown.Label)}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

export function ContextMenu({ items, children }: { items: MenuEntry[]; children: ReactNode }) {
  return (
    <Context.Root modal={false}>
      <Context.Trigger asChild>{children}</Context.Trigger>
      <Context.Portal>
        <Context.Content className="menu" collisionPadding={8}>
          {entries(items, Context.Item, Context.Separator, Context.Label)}
        </Context.Content>
      </Context.Portal>
    </Context.Root>
  );
}

// Where focus goes when a dialog opens: it stays when it is already inside, else the first field
// (an input other than a hidden one, a text area or a code editor) or, without one, the dialog.
export function focusOnOpen(box: HTMLElement, firstField: boolean) {
  if (box.contains(document.activeElement)) return;
  const field = firstField ? box.querySelector<HTMLElement>('input:not([type="hidden"]):not(:disabled), textarea:not(:disabled), .cm-content') : null;
  (field ?? box).focus();
}

// A panel that opens under its trigger and stays beside the page (not modal): Escape or a click
// elsewhere closes it and the focus goes back to the trigger. It is drawn over everything, so a
// scrolling parent of the trigger never cuts it; it opens upwards when the room below is short.
export function Popover({
  trigger,
  label,
  open,
  onOpenChange,
  children,
  width = 380,
}: {
  trigger: ReactNode;
  label: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children: ReactNode;
  width?: number;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const [place, setPlace] = useState<{ left: number; top?: number; bottom?: number; maxHeight: number } | null>(null);
  useEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = anchor.current?.getBoundingClientRect();
      if (!r) return;
      const below = window.innerHeight - r.bottom - 8;
      const above = r.top - 8;
      const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
      setPlace(
        below >= 260 || below >= above
          ? { left, top: r.bottom + 4, maxHeight: below - 4 }
          : { left, bottom: window.innerHeight - r.top + 4, maxHeight: above - 4 },
      );
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [open, width]);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <span ref={anchor} className="popover-anchor">
        <Dialog.Trigger asChild>{trigger}</Dialog.Trigger>
      </span>
      <Dialog.Portal>
        {open && place && (
          <Dialog.Content
            className="popover"
            aria-describedby={undefined}
            style={{ position: "fixed", left: place.left, top: place.top, bottom: place.bottom, width, maxHeight: place.maxHeight }}
          >
            <Dialog.Title className="sr-only">{label}</Dialog.Title>
            {children}
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function ModalDialog({
  open,
  onClose,
  title,
  titleIcon,
  heading,
  description,
  children,
  footer,
  width = 560,
  dirty = false,
  dismissOnOutside = true,
  focusFirstField = true,
  layer,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  titleIcon?: ReactNode;
  /** A small heading shown above the title, read as part of it. */
  heading?: string;
  description?: string;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number;
  dirty?: boolean;
  dismissOnOutside?: boolean;
  focusFirstField?: boolean;
  /** A class for the overlay and the dialog that lifts them into another layer of the page. */
  layer?: string;
}) {
  const [asking, setAsking] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  const closeFocus = useFocusReturn(open);
  useEffect(() => {
    if (!open) setAsking(false);
  }, [open]);
  const requestClose = () => {
    if (dirty) setAsking(true);
    else onClose();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && requestClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={layer ? `overlay ${layer}` : "overlay"} />
        <Dialog.Content
          className={layer ? `dialog ${layer}` : "dialog"}
          style={{ width: `min(${width}px, calc(100vw - 32px))` }}
          ref={content}
          tabIndex={-1}
          onCloseAutoFocus={closeFocus}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            const box = content.current;
            if (box) focusOnOpen(box, focusFirstField);
          }}
          onPointerDownOutside={(e) => {
            if (!dismissOnOutside) e.preventDefault();
          }}
          onEscapeKeyDown={(e) => {
            // Escape in a field whose completion list is open closes the list, not the dialog.
            // The dialog hears the key first and holding it back hides it from a code editor's
            // own keys, so the editor's list is closed from here.
            const target = e.target as HTMLElement | null;
            if (!target?.closest?.(".completion-open, .cm-tooltip-autocomplete")) return;
            e.preventDefault();
            const editor = target.closest(".cm-editor");
            const view = editor instanceof HTMLElement ? EditorView.findFromDOM(editor) : null;
            if (view) closeCompletion(view);
          }}
        >
          <div className="dialog-head">
            <Dialog.Title className="dialog-title">
              {heading && <span className="dialog-heading">{heading}</span>}
              {titleIcon}
              {title}
            </Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" className="icon-btn" aria-label="Close">
                ×
              </button>
            </Dialog.Close>
          </div>
          {description ? (
            <Dialog.Description className="dialog-desc">{description}</Dialog.Description>
          ) : (
            <Dialog.Description className="sr-only">{title}</Dialog.Description>
          )}
          <div className="dialog-body">{children}</div>
          {asking ? (
            <div className="dialog-foot discard-bar">
              <span>Discard unsaved changes?</span>
              <Button autoFocus onClick={() => setAsking(false)}>
                Keep editing
              </Button>
              <Button variant="danger" onClick={onClose}>
                Discard
              </Button>
            </div>
          ) : (
            footer && <div className="dialog-foot">{footer}</div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
