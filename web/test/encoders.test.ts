// The encoders and the timestamp reader. The expected encodings, hashes and
// dates in fixtures/encoders.json were recorded from GNU coreutils
// (`base64 -w0`, `sha1sum`, `sha256sum`, `sha512sum`, `date -u -d`).
import { describe, expect, it } from "vitest";
import {
  base64Decode,
  base64Encode,
  decodeJwt,
  hexDecode,
  hexEncode,
  isoUtc,
  readHttpDate,
  readIsoDate,
  readTimestamp,
  relativeTime,
  sha,
  urlDecode,
  urlEncode,
} from "../src/lib/encoders";

import recorded from "./fixtures/encoders.json";

const fixture = recorded as {
  encodings: { text: string; base64: string; sha1: string; sha256: string; sha512: string }[];
  stamps: { seconds: string; iso: string }[];
  dates: { text: string; seconds: string }[];
};

describe("against coreutils", () => {
  it.each(fixture.encodings)("encodes, decodes and hashes %j", async ({ text, base64, sha1, sha256, sha512 }) => {
    expect(base64Encode(text)).toBe(base64);
    expect(base64Decode(base64)).toEqual({ output: text });
    const urlSafe = base64Encode(text, true);
    expect(urlSafe).toBe(base64.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, ""));
    expect(base64Decode(urlSafe)).toEqual({ output: text });
    expect(hexDecode(hexEncode(text))).toEqual({ output: text });
    expect(urlDecode(urlEncode(text))).toEqual({ output: text });
    expect(await sha("SHA-1", text)).toBe(sha1);
    expect(await sha("SHA-256", text)).toBe(sha256);
    expect(await sha("SHA-512", text)).toBe(sha512);
  });

  it.each(fixture.stamps)("writes @$seconds as $iso", ({ seconds, iso }) => {
    expect(isoUtc(Number(seconds) * 1000)).toBe(iso);
  });

  it.each(fixture.dates)("reads $text as @$seconds", ({ text, seconds }) => {
    const read = readTimestamp(text);
    expect(read).toMatchObject({ readAs: "a date", unixSeconds: Number(seconds) });
  });
});

describe("decoding errors", () => {
  const cases: [string, () => unknown, unknown][] = [
    ["Base64 with '=' in the middle", () => base64Decode("ab=cd"), { error: "Not valid Base64: misplaced '=' padding" }],
    ["Base64 of five characters", () => base64Decode("abcde"), { error: "Not valid Base64: the length is wrong (a character is missing or extra)" }],
    ["Base64 with a stray character", () => base64Decode("ab*c"), { error: "Not valid Base64: unexpected character '*'" }],
    ["Base64 with three '='", () => base64Decode("ab==="), { error: "Not valid Base64: misplaced '=' padding" }],
    ["Base64 ignores whitespace", () => base64Decode(" Zm9v\nYmFy "), { output: "foobar" }],
    ["Base64 of bytes that are not UTF-8", () => base64Decode("/w=="), { output: "ff", note: "Not UTF-8 text: showing the 1 bytes as hex" }],
    ["URL %zz", () => urlDecode("%zz"), { error: "Not valid URL encoding: '%' at position 1 is not followed by two hex digits" }],
    ["URL a truncated escape later on", () => urlDecode("ab%4"), { error: "Not valid URL encoding: '%' at position 3 is not followed by two hex digits" }],
    ["URL plus is a space", () => urlDecode("a+b"), { output: "a b" }],
    ["URL escapes that are not UTF-8", () => urlDecode("%ff"), { error: "Not valid URL encoding: the escapes are not UTF-8 text" }],
    ["URL keeps the component set", () => urlEncode("a b&c=d/é-_.!~*'()"), "a%20b%26c%3Dd%2F%C3%A9-_.!~*'()"],
    ["URL lone surrogate does not throw", () => urlEncode("\ud800"), "%EF%BF%BD"],
    ["hex with 0x and colons", () => hexDecode("0x48 0x65:6c,6c-6f"), { output: "Hello" }],
    ["hex with \\x", () => hexDecode("\\x48\\x69"), { output: "Hi" }],
    ["hex odd digits", () => hexDecode("486"), { error: "Not valid hex: odd number of digits" }],
    ["hex stray character", () => hexDecode("48 6g"), { error: "Not valid hex: unexpected character 'g'" }],
    ["hex not UTF-8 is an error", () => hexDecode("ff fe"), { error: "The 2 bytes are not UTF-8 text" }],
  ];
  it.each(cases)("%s", (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });
});

describe("JWT", () => {
  const part = (v: unknown) => base64Encode(JSON.stringify(v), true);
  const now = Date.UTC(2024, 0, 1);
  const token = `${part({ alg: "HS256", typ: "JWT" })}.${part({ sub: "1", iat: 1700000000, exp: 1800000000, nbf: 1690000000 })}.sig`;
  const cases: [string, string, unknown][] = [
    ["empty", "  ", { error: "Paste a token (three parts separated by dots)" }],
    ["encrypted", "a.b.c.d.e", { error: "This is an encrypted token (JWE); its contents can't be read without the key" }],
    ["two parts", "a.b", { error: "A JWT has three parts separated by dots; this has 2" }],
    ["payload not JSON", `${part({ alg: "none" })}.${base64Encode("nope", true)}.`, { error: "The payload is not JSON" }],
    ["header not Base64URL", `a+b.${part({})}.x`, { error: "The header is not valid Base64URL" }],
    ["payload not UTF-8", `${part({})}._w.x`, { error: "The payload is not UTF-8 text" }],
    [
      "Bearer in front",
      `Bearer ${token}`,
      {
        algorithm: "HS256",
        expired: false,
        notYetValid: false,
        hasExpiry: true,
        times: [
          { claim: "iat", label: "Issued at", seconds: 1700000000 },
          { claim: "nbf", label: "Not before", seconds: 1690000000 },
          { claim: "exp", label: "Expires", seconds: 1800000000 },
        ],
      },
    ],
    ["expired", `bearer${part({ alg: 5 })}.${part({ exp: 1 })}.`, { algorithm: null, expired: true, notYetValid: false }],
    ["not valid yet", `${part({})}.${part({ nbf: 2e9 })}.`, { expired: false, notYetValid: true, hasExpiry: false }],
    ["expiring this very second", `${part({})}.${part({ exp: now / 1000 })}.`, { expired: false }],
    ["expired a second ago", `${part({})}.${part({ exp: now / 1000 - 1 })}.`, { expired: true }],
    ["valid from this very second", `${part({})}.${part({ nbf: now / 1000 })}.`, { notYetValid: false }],
    ["valid in a second", `${part({})}.${part({ nbf: now / 1000 + 1 })}.`, { notYetValid: true }],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(decodeJwt(input, now)).toMatchObject(expected as object);
  });
  it("pretty-prints header and payload", () => {
    expect(decodeJwt(token, now)).toMatchObject({ header: '{\n  "alg": "HS256",\n  "typ": "JWT"\n}' });
  });
});

describe("timestamp reader", () => {
  const cases: [string, unknown][] = [
    ["1700000000", { readAs: "seconds", unixSeconds: 1700000000, iso: "2023-11-14T22:13:20.000Z" }],
    ["1700000000000", { readAs: "milliseconds", unixMilliseconds: 1700000000000 }],
    ["1000000000000000", { readAs: "microseconds", unixSeconds: 1000000000 }],
    ["1700000000000000000", { readAs: "nanoseconds", unixSeconds: 1700000000 }],
    ["-1.5", { readAs: "seconds", unixSeconds: -2, unixMilliseconds: -1500 }],
    ["1e15", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["", { error: "Enter a Unix timestamp or a date" }],
    ["99999999999", { readAs: "seconds" }],
    ["100000000000", { readAs: "milliseconds" }],
    ["8640000000000001000000", { error: "That date is out of range" }],
    ["Sun, 06 Nov 1994 08:49:37 GMT", { readAs: "a date", unixSeconds: 784111777 }],
    ["Sunday, 06-Nov-94 08:49:37 GMT", { readAs: "a date", unixSeconds: 784111777 }],
    ["Sun Nov  6 08:49:37 1994", { readAs: "a date", unixSeconds: 784111777 }],
    ["2024-02-30", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2023-02-29T00:00:00Z", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-12-31T23:59:59Z", { unixSeconds: 1735689599 }],
    ["2024-13-01", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-00-10", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-01-00", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-01-01T24:00:00Z", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-01-01T00:60:00Z", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2016-12-31T23:59:60Z", { unixSeconds: 1483228799 }],
    ["2016-12-31T23:59:61Z", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2000-02-29", { unixSeconds: 951782400 }],
    ["2024-02-29", { unixSeconds: 1709164800 }],
    ["1900-02-29", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-01-01T00:00:00+23:59", { unixSeconds: 1703980860 }],
    ["2024-01-01T00:00:00+24:00", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["2024-01-01T00:00:00+00:60", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["+275760-09-13T00:00:00Z", { unixMilliseconds: 8.64e15, iso: "+275760-09-13T00:00:00.000Z" }],
    ["+275760-09-13T00:00:00.001Z", { error: "That date is out of range" }],
    ["Tuesday, 01-Jan-69 00:00:00 GMT", { unixSeconds: 3124224000 }],
    // Forms Date.parse accepts in some engines and not in others.
    ["2024/01/31", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["Jan 31 2024", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
    ["31 January 2024", { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" }],
  ];
  it.each(cases)("%j", (input, expected) => {
    expect(readTimestamp(input)).toMatchObject(expected as object);
  });

  it("reads a time without an offset as local time", () => {
    const local = new Date(2024, 0, 31, 12, 0, 0).getTime();
    expect(readIsoDate("2024-01-31T12:00:00")).toBe(local);
    expect(readIsoDate("2024-01-31T12:00")).toBe(local);
  });

  it("keeps the years of ISO and HTTP dates as written", () => {
    expect(isoUtc(readIsoDate("0099-01-01")!)).toBe("0099-01-01T00:00:00.000Z");
    expect(isoUtc(readIsoDate("+010000-01-01T00:00:00Z")!)).toBe("+010000-01-01T00:00:00.000Z");
    expect(isoUtc(readIsoDate("9999-12-31T00:00:00Z")!)).toBe("9999-12-31T00:00:00.000Z");
    expect(isoUtc(readIsoDate("0000-01-01")!)).toBe("0000-01-01T00:00:00.000Z");
    expect(isoUtc(readIsoDate("-000001-01-01")!)).toBe("-000001-01-01T00:00:00.000Z");
    expect(readHttpDate("Thu, 01 Jan 1970 00:00:00 GMT")).toBe(0);
    expect(readHttpDate("Thursday, 01-Jan-70 00:00:00 GMT")).toBe(0);
  });
});

describe("relative time", () => {
  const now = Date.UTC(2024, 5, 15, 12);
  const cases: [number, string][] = [
    [0, "now"],
    [-999, "now"],
    [-1000, "1 second ago"],
    [-86400e3, "yesterday"],
    [86400e3, "tomorrow"],
    [3 * 3600e3 + 59 * 60e3, "in 3 hours"],
    [-8 * 86400e3, "last week"],
    [-400 * 86400e3, "last year"],
    [-3 * 365 * 86400e3, "3 years ago"],
  ];
  it.each(cases)("%d ms away is %s", (delta, words) => {
    expect(relativeTime(now + delta, now)).toBe(words);
  });
});
