// The cookies dialog against a fake bridge: expiry as a local date, and a list that cannot be
// read reported in a notice.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastStore } from "../src/state/toasts";
import { CookiesDialog } from "../src/ui/CookiesDialog";
import { fakeBridge } from "./fakeBridge";

const show = () =>
  render(
    <RadixTooltip.Provider>
      <CookiesDialog />
    </RadixTooltip.Provider>,
  );

beforeEach(() => toastStore.setState({ toasts: [] }));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the cookies dialog", () => {
  it("shows an expiry as a local date and a cookie without one as session", async () => {
    const expires = "2031-05-06T07:08:09Z";
    fakeBridge({
      "cookies.list": () => [
        { domain: "a.test", path: "/", name: "sid", value: "1", expires },
        { domain: "a.test", path: "/", name: "tmp", value: "2", expires: null },
      ],
    });
    show();
    const rows = await screen.findAllByRole("row");
    expect(rows.map((r) => r.querySelectorAll("td")[2].textContent)).toEqual([new Date(expires).toLocaleDateString(), "session"]);
  });

  it("a list that cannot be read is reported in a notice, not as an empty list", async () => {
    fakeBridge({
      "cookies.list": () => {
        throw { code: "io", message: "disk gone", networkKind: null };
      },
    });
    show();
    await waitFor(() => expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([["Could not load cookies", "disk gone"]]));
    expect(screen.queryByText("No cookies stored")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".spinner")).toBeNull();
  });
});
