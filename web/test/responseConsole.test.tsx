import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SendResult } from "../src/bridge/records";
import { ConsoleTab } from "../src/ui/ResponseView";

afterEach(cleanup);

const withScripts = (scripts: Partial<NonNullable<SendResult["scripts"]>>) =>
  ({ scripts: { tests: [], console: [], errors: [], ...scripts } }) as unknown as SendResult;

describe("the response's Console tab", () => {
  it("shows each line's level beside its message, and a script error at level error", () => {
    render(
      <ConsoleTab
        result={withScripts({
          console: [
            { level: "warn", message: "slow answer" },
            { level: "debug", message: "token read" },
          ],
          errors: [{ script: "Post-response", line: 3, message: "x is not defined" }],
        } as never)}
      />,
    );
    const rows = Array.from(document.querySelectorAll(".console-line"));
    expect(rows.map((r) => r.textContent)).toEqual(["warn slow answer", "debug token read", "error Post-response failed at line 3: x is not defined"]);
    expect(rows.map((r) => r.className)).toEqual(["console-line level-warn", "console-line level-debug", "console-line level-error"]);
  });

  it("says there is no output when no script wrote any", () => {
    render(<ConsoleTab result={withScripts({})} />);
    expect(screen.getByText("No console output")).toBeTruthy();
    expect(screen.getByText("console.log output from scripts shows here.")).toBeTruthy();
  });
});
