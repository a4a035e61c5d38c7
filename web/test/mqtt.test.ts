import { describe, expect, it } from "vitest";
import { activeSubscriptions, checkPublishTopic, checkTopicFilter, splitSubprotocols } from "../src/lib/mqtt";
import { numberLimits, parseLenient } from "../src/ui/NumberField";

describe("MQTT topics", () => {
  it.each([
    ["sensors/+/temp", null],
    ["devices/#", null],
    ["sensors/t+", "+ and # must be a whole level, e.g. sensors/+/temp"],
    ["a/#/b", "# must be the last level, e.g. sensors/#"],
    ["{{room}}/#/x", null],
  ])("filter %s", (filter, problem) => {
    expect(checkTopicFilter(filter)).toBe(problem);
  });

  it("publish topics", () => {
    expect(checkPublishTopic("a/+")).toBe("Wildcards (+ and #) are only for subscriptions");
    expect(checkPublishTopic(" ")).toBe("Enter a topic");
    expect(checkPublishTopic("a/{{x}}")).toBeNull();
  });

  it("reads the active subscriptions from the notes since the last connect", () => {
    const note = (text: string) => ({ id: 0, direction: "info", kind: "info", text, base64: null, size: 0, timestamp: 0 });
    expect(activeSubscriptions([note("Subscribed to a (QoS 1)")])).toBeNull();
    const log = [note("Connecting to mqtt://x…"), note("Subscribed to a/# (QoS 1)"), note("Subscribed to b (QoS 0)"), note("Unsubscribed from b (by you)")];
    expect([...activeSubscriptions(log)!]).toEqual([["a/#", 1]]);
  });

  it("keep-alive and subprotocols", () => {
    // The keep-alive field settles as its number field does: the whole part, clamped, 0 for no number.
    const keepAlive = (text: string) => parseLenient(text, numberLimits({ min: 0, max: 65535 })) ?? 0;
    expect(["70000", "12.9", "-3", "x", "65535", "0"].map(keepAlive)).toEqual([65535, 12, 0, 0, 65535, 0]);
    expect(splitSubprotocols("chat, ,graphql-ws ")).toEqual(["chat", "graphql-ws"]);
  });
});
