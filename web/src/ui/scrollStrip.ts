import { useEffect, useLayoutEffect, type RefObject } from "react";

// Room kept between the chosen tab and the strip's ends, so that it never sits under a fade.
const FADE = 24;

// Scrolls the strip sideways (never the page around it) so that `item` is wholly in view, with
// `beside` (what is drawn along with it, such as a tab's close button) when given.
export function scrollIntoStrip(strip: HTMLElement, item: HTMLElement, beside?: HTMLElement | null) {
  const outer = strip.getBoundingClientRect();
  const own = item.getBoundingClientRect();
  const more = beside?.getBoundingClientRect();
  const left = Math.min(own.left, more?.left ?? own.left);
  const right = Math.max(own.right, more?.right ?? own.right);
  const inner = { left, right, width: right - left };
  const room = Math.min(FADE, Math.max(0, (outer.width - inner.width) / 2));
  // A tab wider than the strip shows its start (its icon and the start of its label).
  if (inner.left < outer.left + room || inner.width > outer.width) strip.scrollLeft += inner.left - (outer.left + room);
  else if (inner.right > outer.right - room) strip.scrollLeft += inner.right - (outer.right - room);
}

// The boxes of what the strip shows side by side, one per tab: a tab together with what is drawn
// with it (the element whose aria-describedby names the tab, such as its close button).
function tabBoxes(strip: HTMLElement): { left: number; right: number; chosen: boolean }[] {
  return [...strip.querySelectorAll<HTMLElement>('[role="tab"]')].map((tab) => {
    const own = tab.getBoundingClientRect();
    const with_ = tab.id ? strip.querySelector<HTMLElement>(`[aria-describedby="${CSS.escape(tab.id)}"]`) : null;
    const more = with_?.getBoundingClientRect();
    return {
      left: Math.min(own.left, more?.left ?? own.left),
      right: Math.max(own.right, more?.right ?? own.right),
      chosen: tab.getAttribute("aria-selected") === "true",
    };
  });
}

// After a scroll to the chosen tab, the strip starts at a tab's edge: a tab cut at the start
// (a close button standing alone there) is brought in whole, or left out whole when bringing it
// in would push the chosen tab out at the other end.
// Scrolled to its end, the strip gets the room after its last tab that leaving a tab out whole
// needs (an empty end rather than a cut start).
function alignStart(strip: HTMLElement) {
  if (strip.scrollWidth <= strip.clientWidth) return;
  const outer = strip.getBoundingClientRect();
  const boxes = tabBoxes(strip);
  const cut = boxes.find((b) => b.left < outer.left - 0.5 && b.right > outer.left + 0.5);
  if (!cut) return;
  const chosen = boxes.find((b) => b.chosen);
  const back = outer.left - cut.left;
  if (!chosen || chosen.right + back <= outer.right + 0.5) {
    strip.scrollLeft -= back;
    return;
  }
  const forward = cut.right - outer.left;
  const left = strip.scrollWidth - strip.clientWidth - strip.scrollLeft;
  if (forward > left) strip.style.paddingRight = `${Math.ceil(forward - left)}px`;
  strip.scrollLeft += forward;
}

// Scrolls to the chosen tab from a strip without the extra end room.
function showChosen(strip: HTMLElement) {
  const item = strip.querySelector<HTMLElement>('[aria-selected="true"]');
  if (!item) return;
  if (strip.style.paddingRight) strip.style.paddingRight = "";
  scrollIntoStrip(strip, item, strip.querySelector<HTMLElement>("[data-strip-chosen]"));
  alignStart(strip);
}

// Marks the strip with "fade-start" and "fade-end" while there is more to scroll that way.
function markFades(strip: HTMLElement) {
  const more = strip.scrollWidth - strip.clientWidth;
  strip.classList.toggle("fade-start", more > 1 && strip.scrollLeft > 1);
  strip.classList.toggle("fade-end", more > 1 && strip.scrollLeft < more - 1);
}

// A row of tabs that scrolls sideways when its tabs overflow it: a vertical wheel movement over it
// scrolls it sideways, its ends fade while there is more that way, and the chosen tab
// ([aria-selected="true"], with what is marked [data-strip-chosen]) is scrolled into view whenever `chosen` changes
// and whenever the strip's width does.
export function useScrollStrip(ref: RefObject<HTMLElement | null>, chosen: unknown) {
  useEffect(() => {
    const strip = ref.current;
    if (!strip) return;
    const mark = () => markFades(strip);
    // A strip made narrower (a smaller window, a wider neighbour) keeps its chosen tab in view; a
    // change of its height alone moves nothing.
    let width = strip.clientWidth;
    const fit = () => {
      if (strip.clientWidth === width) return;
      width = strip.clientWidth;
      showChosen(strip);
      mark();
    };
    const wheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || strip.scrollWidth <= strip.clientWidth) return;
      e.preventDefault();
      strip.scrollLeft += e.deltaY;
    };
    mark();
    strip.addEventListener("scroll", mark, { passive: true });
    strip.addEventListener("wheel", wheel, { passive: false });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    resized?.observe(strip);
    const changed = typeof MutationObserver === "undefined" ? null : new MutationObserver(mark);
    changed?.observe(strip, { childList: true, subtree: true, characterData: true });
    return () => {
      strip.removeEventListener("scroll", mark);
      strip.removeEventListener("wheel", wheel);
      resized?.disconnect();
      changed?.disconnect();
    };
  }, [ref]);
  useLayoutEffect(() => {
    const strip = ref.current;
    if (!strip) return;
    showChosen(strip);
    markFades(strip);
  }, [ref, chosen]);
}
