import { useLayoutEffect, useRef } from "react";

// Where the keyboard goes back to when a dialog closes. Dialogs here open from the modal slot, not
// from a trigger of their own, so the opener is what the user last acted on (the focused element
// at the last key press, or the control pressed with the pointer). An item of a menu is gone by
// the time the dialog closes: for it, the element that had the focus before the menu took it.

const inMenu = (el: Element) => !!el.closest('[role="menu"], [role="menubar"]');

let beforeMenu: HTMLElement | null = null;
let actedOn: HTMLElement | null = null;

function note(el: Element | null) {
  if (!(el instanceof HTMLElement) || el === document.body) return;
  actedOn = inMenu(el) ? beforeMenu : el;
}

if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (e) => {
      if (e.target instanceof HTMLElement && !inMenu(e.target)) beforeMenu = e.target;
    },
    true,
  );
  document.addEventListener("keydown", () => note(document.activeElement), true);
  document.addEventListener(
    "pointerdown",
    (e) => note(e.target instanceof Element ? e.target.closest('button, a[href], input, select, textarea, [tabindex], [role="menuitem"]') : null),
    true,
  );
}

export function currentOpener(): HTMLElement | null {
  return actedOn;
}

// Puts the focus back on `opener` when it is still on the page; answers whether it did.
export function returnFocus(opener: HTMLElement | null): boolean {
  if (!opener?.isConnected) return false;
  returning = true;
  try {
    opener.focus();
  } finally {
    returning = false;
  }
  return document.activeElement === opener;
}

let returning = false;

// True while the focus is being given back to an opener (a tooltip then stays shut).
export function isReturningFocus(): boolean {
  return returning;
}

// The opener of a dialog while `open`, and the handler of the dialog's close focus that returns
// the focus to it (falling back on the chosen tab of the tabs bar when the opener is gone).
export function useFocusReturn(open: boolean): (e: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = currentOpener();
  }, [open]);
  return (e: Event) => {
    e.preventDefault();
    if (returnFocus(opener.current)) return;
    document.querySelector<HTMLElement>('.tabs-bar [role="tab"][aria-selected="true"]')?.focus();
  };
}
