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
