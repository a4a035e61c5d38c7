import { afterEach, describe, expect, it, vi } from "vitest";
import { isRowDeleteKey } from "../src/ui/platform";

afterEach(() => vi.restoreAllMocks());

const onPlatform = (platform: string) => vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
const press = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}) => ({ key, ctrlKey: false, metaKey: false, ...mods });

// The command key is Cmd on Apple platforms and Ctrl elsewhere; Delete alone always deletes.
describe("the keys that delete a list's focused row", () => {
  it.each([
    ["Linux x86_64", press("Delete"), true],
    ["Linux x86_64", press("Backspace", { ctrlKey: true }), true],
    ["Linux x86_64", press("Backspace"), false],
    ["Linux x86_64", press("Backspace", { metaKey: true }), false],
    ["Linux x86_64", press("Delete", { ctrlKey: true }), true],
    ["Win32", press("Backspace", { ctrlKey: true }), true],
    ["MacIntel", press("Delete"), true],
    ["MacIntel", press("Backspace", { metaKey: true }), true],
    ["MacIntel", press("Backspace"), false],
    ["MacIntel", press("Backspace", { ctrlKey: true }), false],
    ["Linux x86_64", press("d", { ctrlKey: true }), false],
  ])("on %s, %o deletes: %s", (platform, event, deletes) => {
    onPlatform(platform);
    expect(isRowDeleteKey(event)).toBe(deletes);
  });
});
