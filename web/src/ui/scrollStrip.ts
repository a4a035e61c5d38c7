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
    // A strip made narrower (a smaller window, a wider neighbour) keeps its chosen tab in view.
    const fit = () => {
      const item = strip.querySelector<HTMLElement>('[aria-selected="true"]');
      if (item) scrollIntoStrip(strip, item, strip.querySelector<HTMLElement>("[data-strip-chosen]"));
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
    const item = strip?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (strip && item) scrollIntoStrip(strip, item, strip.querySelector<HTMLElement>("[data-strip-chosen]"));
    if (strip) markFades(strip);
  }, [ref, chosen]);
}
