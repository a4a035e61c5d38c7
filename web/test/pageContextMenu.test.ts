// The page's own context menu: kept where text is edited or selected, suppressed elsewhere.
import { afterEach, describe, expect, it } from "vitest";
import { suppressPageContextMenu } from "../src/ui/pageContextMenu";

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  document.body.innerHTML = "";
});

describe("the page's context menu", () => {
  it.each([
    ['<label id="t">Name</label>', false],
    ['<button id="t">Send</button>', false],
    ['<input id="t" type="checkbox">', false],
    ['<input id="t" type="radio">', false],
    ['<input id="t">', true],
    ['<input id="t" type="search">', true],
    ['<input id="t" type="password">', true],
    ['<textarea id="t"></textarea>', true],
    ['<div contenteditable=""><span id="t">x</span></div>', true],
    ['<div contenteditable="plaintext-only" id="t">x</div>', true],
    ['<div contenteditable="false" id="t">x</div>', false],
    ['<div class="cm-editor"><div class="cm-line" id="t">x</div></div>', true],
    ['<pre class="selectable"><code id="t">x</code></pre>', true],
  ])("%s keeps it: %s", (html, kept) => {
    remove = suppressPageContextMenu(document);
    document.body.innerHTML = html;
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(!kept);
  });
});
