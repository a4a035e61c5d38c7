import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastStore } from "../src/state/toasts";
import { fakeBridge } from "./fakeBridge";

const chosen = { path: null as string | null, asked: [] as unknown[][] };
vi.mock("../src/ui/platform", async (original) => ({
  ...(await original<typeof import("../src/ui/platform")>()),
  pickSavePath: async (...args: unknown[]) => {
    chosen.asked.push(args);
    return chosen.path;
  },
}));
const { saveCertificate } = await import("../src/ui/Certificate");

const canvas = { toDataURL: (type: string) => (type === "image/png" ? "data:image/png;base64,iVBORw0K" : "") } as unknown as HTMLCanvasElement;
const lastToast = () => toastStore.getState().toasts.at(-1);

beforeEach(() => {
  toastStore.setState({ toasts: [] });
  chosen.asked = [];
});
afterEach(() => vi.unstubAllGlobals());

describe("saving the certificate", () => {
  it("asks with its title, default name and filter, and sends the PNG's Base64 text to a path ending in .PNG", async () => {
    const calls = fakeBridge({ "academy.saveCertificate": () => null });
    chosen.path = "/home/me/Cert.PNG";
    await saveCertificate(canvas);
    expect(chosen.asked).toEqual([["Save your certificate", "Tavrel Bootcamp Graduate.png", [{ name: "PNG image", extensions: ["png"] }]]]);
    expect(calls).toEqual([{ method: "academy.saveCertificate", params: { path: "/home/me/Cert.PNG", png: "iVBORw0K" } }]);
    expect(lastToast()).toMatchObject({ tone: "success", title: "Certificate saved", detail: "/home/me/Cert.PNG" });
  });

  it("refuses another extension without asking the core, and does nothing when cancelled", async () => {
    const calls = fakeBridge({});
    chosen.path = "/home/me/cert.jpg";
    await saveCertificate(canvas);
    expect(lastToast()).toMatchObject({ tone: "error", title: "Save it as a .png file", detail: "The certificate is a PNG image." });
    toastStore.setState({ toasts: [] });
    chosen.path = null;
    await saveCertificate(canvas);
    expect(calls).toEqual([]);
    expect(lastToast()).toBeUndefined();
  });

  it("reports the core's refusal", async () => {
    fakeBridge({
      "academy.saveCertificate": () => {
        throw { code: "io", message: "cannot write /ro/c.png", networkKind: null };
      },
    });
    chosen.path = "/ro/c.png";
    await saveCertificate(canvas);
    expect(lastToast()).toMatchObject({ tone: "error", title: "Could not save the certificate", detail: "cannot write /ro/c.png" });
  });
});
