// Opens a workspace folder the way a user does: "Open workspace" on the start page, then the
// folder typed into the prompt that browser mode shows in place of a folder chooser.
export async function openThroughStartPage(page, path) {
  await page.getByRole("button", { name: "Open workspace" }).first().click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(path);
  await input.press("Enter");
}
