import { describe, expect, it, vi } from "vitest";
import { quitMessage } from "../src/lib/quit";

describe("quitMessage", () => {
  it.each([
    [1, false, "1 server is running. Quitting stops it."],
    [2, false, "2 servers are running. Quitting stops them."],
    [3, false, "3 servers are running. Quitting stops them."],
    [0, true, "a load test is running. Quitting stops it."],
    [1, true, "1 server and a load test are running. Quitting stops them."],
    [2, true, "2 servers and a load test are running. Quitting stops them."],
  ])("%i servers, load test %s", (running, loadTest, text) => {
    expect(quitMessage(running, loadTest)).toBe(text);
  });
});

describe("the quit question", () => {
  it("asks, without asking for the user's attention, and quits only on Stop and quit", async () => {
    const platform = await import("../src/ui/platform");
    const commands = vi.spyOn(platform, "windowCommand");
    const quit = vi.spyOn(platform, "quitApp").mockImplementation(() => {});
    const { askToQuit } = await import("../src/ui/quitQuestion");
    const { answerDialog, dialogSlot } = await import("../src/lib/vocab");
    for (const answer of [false, true]) {
      const asked = askToQuit(2, true);
      const question = dialogSlot.getState().current;
      expect(question).toMatchObject({
        title: "Quit Tavrel?",
        message: "2 servers and a load test are running. Quitting stops them.",
        confirmLabel: "Stop and quit",
      });
      answerDialog(question!, answer);
      await asked;
    }
    expect(commands).not.toHaveBeenCalled();
    expect(quit).toHaveBeenCalledTimes(1);
  });
});
