// Layout checks of what the user sees: no control lies past the window's edge or is cut off by
// a box that hides its overflow, and no control's own text is cut. Text cut with an ellipsis
// counts too, unless the control carries a title with the whole text.
import assert from "node:assert/strict";

const CONTROLS =
  "button, a[href], input, select, textarea, [role=button], [role=tab], [role=menuitem], [role=menuitemradio], [role=menuitemcheckbox], [role=combobox], [role=checkbox], [role=switch]";

// Finds the problems in the page (or under `root`, a CSS selector): each one a line naming the
// control and what is wrong. Controls inside a box that scrolls (overflow auto or scroll) are
// taken as reachable, unless `scrolled` is false.
export async function clippedControls(page, { root = "body", scrolled = true } = {}) {
  return page.evaluate(
    ({ root, selector, scrolled }) => {
      const SLACK = 1;
      const problems = [];
      const vw = document.documentElement.clientWidth;
      const vh = document.documentElement.clientHeight;
      const name = (el) => {
        const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || "").trim().replace(/\s+/g, " ");
        const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
        return `${el.tagName.toLowerCase()}${cls} “${text.slice(0, 60)}”`;
      };
      const shown = (el) => {
        const box = el.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) return false;
        const style = getComputedStyle(el);
        return style.visibility !== "hidden" && style.display !== "none" && Number(style.opacity) !== 0;
      };
      const hides = (value) => value === "hidden" || value === "clip";
      const scrolls = (value) => value === "auto" || value === "scroll";
      const cutText = (el) => {
        const style = getComputedStyle(el);
        if (!hides(style.overflowX) && !hides(style.overflowY) && style.textOverflow !== "ellipsis") return null;
        const wide = el.scrollWidth > el.clientWidth + SLACK && (hides(style.overflowX) || style.textOverflow === "ellipsis");
        const tall = el.scrollHeight > el.clientHeight + SLACK && hides(style.overflowY);
        if (!wide && !tall) return null;
        return wide ? "its text is cut at the side" : "its text is cut at the top or bottom";
      };
      for (const base of document.querySelectorAll(root)) {
        for (const el of base.querySelectorAll(selector)) {
          if (!shown(el)) continue;
          const box = el.getBoundingClientRect();
          if (box.left < -SLACK || box.right > vw + SLACK || box.top < -SLACK || box.bottom > vh + SLACK) {
            problems.push(`${name(el)} lies past the window's edge (${Math.round(box.left)}..${Math.round(box.right)} of ${vw} wide)`);
            continue;
          }
          // A box on the way up that hides what overflows it must hold the whole control.
          let clipped = null;
          for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
            const style = getComputedStyle(up);
            const x = style.overflowX;
            const y = style.overflowY;
            if (scrolled && (scrolls(x) || scrolls(y))) break;
            if (!hides(x) && !hides(y) && !scrolls(x) && !scrolls(y)) continue;
            const outer = up.getBoundingClientRect();
            const outX = (hides(x) || scrolls(x)) && (box.left < outer.left - SLACK || box.right > outer.right + SLACK);
            const outY = (hides(y) || scrolls(y)) && (box.top < outer.top - SLACK || box.bottom > outer.bottom + SLACK);
            if (outX || outY) {
              clipped = `${name(el)} is cut off by ${up.tagName.toLowerCase()}${up.className ? `.${String(up.className).trim().split(/\s+/).join(".")}` : ""}`;
              break;
            }
          }
          if (clipped) {
            problems.push(clipped);
            continue;
          }
          // The control's own text, and that of the boxes inside it.
          const titled = el.hasAttribute("title") && el.getAttribute("title").trim() !== "";
          for (const part of [el, ...el.querySelectorAll("*")]) {
            if (!shown(part)) continue;
            const cut = cutText(part);
            if (!cut) continue;
            if (titled && getComputedStyle(part).textOverflow === "ellipsis") continue;
            problems.push(`${name(el)}: ${cut}`);
            break;
          }
        }
      }
      return problems;
    },
    { root, selector: CONTROLS, scrolled },
  );
}

// Fails with the list of problems found by `clippedControls`.
export async function assertNothingClipped(page, options = {}) {
  const problems = await clippedControls(page, options);
  assert.deepEqual(problems, [], `controls cut off${options.what ? ` in ${options.what}` : ""}:\n${problems.join("\n")}`);
}
