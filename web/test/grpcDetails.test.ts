import { describe, expect, it } from "vitest";
import { grpcDetailsText, readableText, statusDetails } from "../src/lib/grpcDetails";

// A google.rpc.Status: code 5, message "no such", and one Any detail whose
// value is a small message (field 1 = 3, field 2 = "hi").
const typeUrl = "type.googleapis.com/tavrel.test.v1.FailRequest";
const value = [0x08, 0x03, 0x12, 0x02, 0x68, 0x69];
const any = [0x0a, typeUrl.length, ...Buffer.from(typeUrl), 0x12, value.length, ...value];
const status = Uint8Array.from([0x08, 0x05, 0x12, 0x07, ...Buffer.from("no such"), 0x1a, any.length, ...any]);
const detailJson = JSON.stringify([{ "@type": typeUrl, value: Buffer.from(value).toString("base64") }], null, 2);

describe("gRPC status details", () => {
  it.each([
    ["the JSON array the core sends, re-indented", '[{"@type":"x","field":1}]', JSON.stringify([{ "@type": "x", field: 1 }], null, 2)],
    ["the header's base64 without padding", Buffer.from(status).toString("base64").replace(/=+$/, ""), detailJson],
    ["the header's base64 with padding and a line break", `${Buffer.from(status).toString("base64")}\n`, detailJson],
    ["the Status bytes themselves, as text", Buffer.from(status).toString("latin1"), detailJson],
    ["a Status with no details", Buffer.from([0x08, 0x05]).toString("base64"), "[]"],
    ["text that is neither, unchanged", "not base64!", "not base64!"],
  ])("shows %s", (_what, details, shown) => {
    expect(grpcDetailsText(details)).toBe(shown);
  });

  it("refuses bytes that are not a Status, and a detail cut short", () => {
    expect(statusDetails(Uint8Array.from([0x01, 0x02]))).toBeNull();
    expect(statusDetails(status.subarray(0, status.length - 1))).toBeNull();
    expect(statusDetails(Uint8Array.from([0x1a, 0x05, 0x0a, 0x09]))).toBeNull();
  });

  it.each([
    ["a code in a 10-byte varint", [0x08, 0x85, ...Array(8).fill(0x80), 0x00], []],
    ["a code in an 11-byte varint", [0x08, 0x85, ...Array(9).fill(0x80), 0x00], null],
    ["a 64-bit field", [0x21, ...Array(8).fill(0)], []],
    ["a 32-bit field", [0x25, ...Array(4).fill(0)], []],
    ["an empty message", [0x12, 0x00], []],
    ["a message that is not UTF-8", [0x12, 0x01, 0xff], null],
    ["a field numbered 0", [0x02, 0x00], null],
  ])("reads a Status with %s", (_what, bytes, details) => {
    expect(statusDetails(Uint8Array.from(bytes as number[]))).toEqual(details);
  });

  it("keeps undecodable bytes readable", () => {
    expect(readableText("a\u0001b\ufffdc\n")).toBe("a\\x01b\\ufffdc\n");
    expect(grpcDetailsText("\u0007\u0000zz")).toBe("\\x07\\x00zz");
  });
});
