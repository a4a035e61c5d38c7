// A mock route's response headers are written as typed: their values are plain fields, so a
// template such as {{request.params.id}} is not flagged as an unknown variable.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ServerDraft } from "../src/lib/servers";
import { HttpMockEditor } from "../src/ui/servers/HttpMockEditor";

afterEach(cleanup);

describe("mock route response headers", () => {
  it("edits header values in plain fields labelled Header value", () => {
    let draft = {
      name: "Orders",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "GET", path: "/orders/:id", status: 200, headers: [{ key: "Location", value: "/orders/{{request.params.id}}" }] }] },
    } as unknown as ServerDraft;
    const change = (update: (d: ServerDraft) => ServerDraft) => (draft = update(draft));
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={change} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    const values = screen.getAllByRole("textbox", { name: "Header value" }) as HTMLInputElement[];
    expect(values.map((v) => v.value)).toEqual(["/orders/{{request.params.id}}", ""]);
    // No variable layer under the value: the template is not marked as an unknown name.
    expect(values[0].closest(".var-input")).toBeNull();
    expect(document.querySelector('.var-bad[data-name="request.params.id"]')).toBeNull();
    fireEvent.change(values[0], { target: { value: "/orders/{{request.params.id}}/x" } });
    const headers = (draft as unknown as { http: { routes: { headers: { key: string; value: string }[] }[] } }).http.routes[0].headers;
    expect(headers).toEqual([{ key: "Location", value: "/orders/{{request.params.id}}/x" }]);
  });
});

describe("mock route status fields", () => {
  it("offer the status suggestions on the route's status and on every step's status", () => {
    const draft = {
      name: "Orders",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "GET", path: "/orders", status: 200, headers: [], sequence: [{ status: 503 }, { status: 429 }] }] },
    } as unknown as ServerDraft;
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={() => {}} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    const fields = ["Status", "Call 1 status", "Call 2 status"].map((name) => screen.getByLabelText(name));
    for (const field of fields) {
      const list = document.getElementById(field.getAttribute("list") ?? "");
      expect(list?.tagName).toBe("DATALIST");
      expect([...list!.querySelectorAll("option")].slice(0, 3).map((o) => [o.getAttribute("value"), o.textContent])).toEqual([
        ["200", "OK"],
        ["201", "Created"],
        ["202", "Accepted"],
      ]);
    }
  });
});

describe("mock route status and delay", () => {
  type Route = { status?: number; delayMs?: number; sequence?: unknown[] };
  function shown(route: Route) {
    let draft = {
      name: "M",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "GET", path: "/", headers: [], sequence: [{ status: 503 }], ...route }] },
    } as unknown as ServerDraft;
    const change = (update: (d: ServerDraft) => ServerDraft) => (draft = update(draft));
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={change} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    return () => (draft as unknown as { http: { routes: Route[] } }).http.routes[0];
  }

  it.each([
    ["abc", 0],
    ["1200", 999],
    ["999", 999],
    ["0", 0],
    ["404.9", 404],
  ])("Status typed as %j and left gives %i", (typed, status) => {
    const route = shown({ status: 201 });
    const field = screen.getByLabelText("Status");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(route().status).toBe(status);
  });

  it("a Delay that is not a number gives 0, which removes it", () => {
    const route = shown({ status: 200, delayMs: 250 });
    const field = screen.getByLabelText("Delay in milliseconds");
    fireEvent.change(field, { target: { value: "soon" } });
    fireEvent.blur(field);
    expect(route().delayMs).toBeUndefined();
    expect((field as HTMLInputElement).value).toBe("0");
  });

  it.each([
    ["100", undefined],
    ["99", 99],
    ["0", 0],
  ])("How often typed as %j stores %s (100, the default, is left out)", (typed, stored) => {
    const route = shown({ status: 200, fault: "error", faultPercent: 50 } as Route);
    const field = screen.getByLabelText("Fault percent");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect((route() as { faultPercent?: number }).faultPercent).toBe(stored);
    expect("faultPercent" in route()).toBe(stored !== undefined);
  });

  it("the collapsible headers show their counts, 0 included", () => {
    shown({ status: 200, sequence: [] } as Route);
    expect(screen.getByRole("button", { name: /^Answer sequence/ }).textContent).toBe(" Answer sequence 0");
    expect(screen.getByRole("button", { name: /^Match only when/ }).textContent).toBe(" Match only when 0");
  });

  it("the sequence's closing line has no colon after Then", () => {
    shown({ status: 200 });
    expect(document.body.textContent).toContain("Then The route's own answer (200), from then on");
    expect(document.body.textContent).not.toContain("Then:");
  });
});

describe("mock route body help", () => {
  const detected = "Without a Content-Type header, JSON, XML, HTML or plain text is detected.";
  it.each([
    ["no headers", [], true],
    ["a Content-Type header without a value", [{ key: "content-type ", value: "" }], false],
    ["a Content-Type header switched off", [{ key: "Content-Type", value: "text/plain", enabled: false }], true],
    ["a Content-Type header", [{ key: "Content-Type", value: "application/json" }], false],
  ])("with %s says whether the body is detected", (_case, headers, shown) => {
    const draft = {
      name: "M",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "GET", path: "/", status: 200, headers, body: "" }] },
    } as unknown as ServerDraft;
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={() => {}} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    expect(document.body.textContent!.includes(detected)).toBe(shown);
  });
});

describe("answer sequence step fields", () => {
  it("a step status emptied and left keeps the status and shows it again; an emptied delay removes it", () => {
    let draft = {
      name: "Orders",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "GET", path: "/orders", status: 200, delayMs: 40, sequence: [{ status: 503, delayMs: 10 }] }] },
    } as unknown as ServerDraft;
    const change = (update: (d: ServerDraft) => ServerDraft) => (draft = update(draft));
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={change} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    const step = () => (draft as unknown as { http: { routes: { sequence: Record<string, unknown>[] }[] } }).http.routes[0].sequence[0];
    const status = screen.getByLabelText("Call 1 status") as HTMLInputElement;
    fireEvent.change(status, { target: { value: "" } });
    fireEvent.blur(status);
    expect(step()).toEqual({ status: 503, delayMs: 10 });
    expect(status.value).toBe("503");
    const delay = screen.getByLabelText("Call 1 delay in milliseconds") as HTMLInputElement;
    expect(delay.placeholder).toBe("40 ms");
    fireEvent.change(delay, { target: { value: "" } });
    fireEvent.blur(delay);
    expect(step()).toEqual({ status: 503 });
  });
});

describe("mock route JSON body condition", () => {
  const describedBy = (field: HTMLElement) => document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent ?? null;
  const show = (matchJson: string) => {
    const draft = {
      name: "Orders",
      kind: "http",
      port: 0,
      http: { routes: [{ method: "POST", path: "/orders", status: 200, headers: [], matchJson }] },
    } as unknown as ServerDraft;
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={() => {}} tabId="t" section="route:0" />
      </RadixTooltip.Provider>,
    );
    return screen.getByRole("textbox", { name: "JSON body condition" });
  };

  it("is described by its hint, or by the parser's complaint while it does not parse", () => {
    const good = show("$.user.id");
    expect(good.getAttribute("aria-invalid")).toBeNull();
    expect(describedBy(good)).toBe('A condition on a JSON body: $.type == "admin", $.items[0].id != 0, or just $.user.id (the value is there).');
    cleanup();
    const bad = show("$.items[");
    expect(bad.getAttribute("aria-invalid")).toBe("true");
    const complaint = describedBy(bad);
    expect(complaint).toBeTruthy();
    expect(complaint).not.toContain("A condition on a JSON body");
  });
});

describe("mock fallback backend", () => {
  it("writes the typed Backend URL and removes the key when the field is emptied", () => {
    let draft = {
      name: "Orders",
      kind: "http",
      port: 0,
      http: { routes: [], fallback: "proxy", proxyUrl: "http://127.0.0.1:8080" },
    } as unknown as ServerDraft;
    const change = (update: (d: ServerDraft) => ServerDraft) => (draft = update(draft));
    render(
      <RadixTooltip.Provider>
        <HttpMockEditor draft={draft} change={change} tabId="t" />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "Backend URL" });
    const http = () => (draft as unknown as { http: Record<string, unknown> }).http;
    fireEvent.change(field, { target: { value: "{{baseUrl}}" } });
    expect(http().proxyUrl).toBe("{{baseUrl}}");
    fireEvent.change(field, { target: { value: "" } });
    expect(Object.keys(http())).not.toContain("proxyUrl");
  });
});
