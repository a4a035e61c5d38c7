import { describe, expect, it } from "vitest";
import { quitMessage } from "../src/lib/quit";

describe("quitMessage", () => {
  it.each([
    [1, false, "1 server is running. Quitting stops it."],
    [3, false, "3 servers are running. Quitting stops them."],
    [0, true, "a load test is running. Quitting stops it."],
    [1, true, "1 server and a load test are running. Quitting stops them."],
    [2, true, "2 servers and a load test are running. Quitting stops them."],
  ])("%i servers, load test %s", (running, loadTest, text) => {
    expect(quitMessage(running, loadTest)).toBe(text);
  });
});
