// The tools panel against the real application core (tavrel-test-bridge):
// the encoders checked against coreutils run by the test (base64, sha256sum,
// date), the JSON compare, regex tester and filter playground showing the
// core's answers (its jq checked against jq over a response nginx sent, its
// errors shown as the core words them; a method the core lacks, its error
// plainly); axe finds nothing serious or critical; screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, nginx;
let problems = [];

// The core methods the tool screens use that this version of the core does
// not answer yet. The change that lands a method deletes its row.
const missingMethods = [];

const axeCheck = (what) => checkAxe(page, ".tool-tab", what);
const shoot = (name) => shootBoth(page, `tools-${name}`);
const coreutils = (cmd, args, input) => execFileSync(cmd, args, { input }).toString().trim();

async function openTool(label) {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Tools", exact: true }).click();
  await page
    .getByRole("list", { name: "Tools" })
    .getByRole("button", { name: new RegExp(`^${label}`) })
    .click();
  await page.locator(".tool-tab h2", { hasText: label }).waitFor();
}

const errorOf = async (method, params) => {
  try {
    await bridge.call(method, params);
  } catch (error) {
    return error.message;
  }
  assert.fail(`${method} answers now: delete its row and test the screen's answer`);
};

before(async () => {
  nginx = await startNginx({ iconPath: join(new URL(".", import.meta.url).pathname, "..", "public", "icon.png") });
  ({ bridge, page, problems, close } = await openWorkspacePage("Tools"));
});

after(async () => {
  await close?.();
  await nginx?.close();
});

test("the encoders agree with coreutils and show their errors in place of the output", async () => {
  await openTool("Encoders");
  const text = "héllo wörld ✓ 😀 <>?";
  const input = page.getByRole("textbox", { name: "Input" });
  const output = page.getByRole("textbox", { name: "Output" });
  await input.fill(text);
  assert.equal(await output.inputValue(), coreutils("base64", ["-w0"], text));
  // Straight back through "use the result as input".
  await page.getByRole("button", { name: "Use the result as input and switch direction" }).click();
  assert.equal(await output.inputValue(), text);
  await input.fill("ab=cd");
  await page.getByRole("alert").getByText("Not valid Base64: misplaced '=' padding").waitFor();
  assert.equal(await page.getByRole("button", { name: "Use the result as input and switch direction" }).isDisabled(), true);
  await axeCheck("the Base64 encoder");
  await shoot("base64");

  await page.locator(".encoders").getByRole("button", { name: "Hash", exact: true }).click();
  await page.getByRole("textbox", { name: "Text to hash" }).fill(text);
  const sha256 = coreutils("sha256sum", [], text).split(" ")[0];
  await page.getByTestId("hash-SHA-256").getByText(sha256).waitFor();
  assert.equal(await page.getByTestId("hash-SHA-512").locator(".kv-row-value").textContent(), coreutils("sha512sum", [], text).split(" ")[0]);

  await page.locator(".encoders").getByRole("button", { name: "Timestamp", exact: true }).click();
  const stamp = page.getByRole("textbox", { name: "Timestamp or date" });
  for (const [typed, readAs, seconds] of [
    ["1700000000", "seconds", "1700000000"],
    ["1700000000000", "milliseconds", "1700000000"],
    ["Sun, 06 Nov 1994 08:49:37 GMT", "a date", "784111777"],
  ]) {
    await stamp.fill(typed);
    assert.equal(await page.getByTestId("timestamp-read-as").textContent(), `Read as ${readAs}`);
    const iso = coreutils("date", ["-u", "-d", `@${seconds}`, "+%Y-%m-%dT%H:%M:%S.000Z"]);
    await page.locator(".kv-row", { hasText: "ISO 8601 (UTC)" }).getByText(iso).waitFor();
  }
  await stamp.fill("2024/01/31");
  await page.getByRole("alert").getByText("Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)").waitFor();
  await axeCheck("the timestamp reader");

  // Each mode keeps its own input.
  await page.locator(".encoders").getByRole("button", { name: "Base64", exact: true }).click();
  assert.equal(await input.inputValue(), "ab=cd");
});

test("the filter playground's XPath agrees with xmllint", async () => {
  await openTool("Filter playground");
  await page.locator(".filter-playground").getByRole("button", { name: "XPath", exact: true }).click();
  const xml = '<?xml version="1.0"?><shop><item id="a"><name>cheap</name><price>5</price></item><item id="b"><name>dear</name><price>20</price></item></shop>';
  await page.getByRole("textbox", { name: "XML or HTML" }).fill(xml);
  const expression = page.getByRole("textbox", { name: "Expression" });
  for (const [xpath, count] of [
    ["//item[price > 10]/name", 1],
    ["count(//item)", 1],
    ["//*[@id]/@id", 2],
  ]) {
    await expression.fill(xpath);
    const oracle = execFileSync("xmllint", ["--xpath", xpath, "-"], { input: xml }).toString().trim();
    // xmllint writes attributes as name="value"; the playground lists their values.
    const expected = oracle.replace(/id="([^"]*)"/g, "$1").replace(/\s+/g, "");
    const shown = async () => ((await page.getByRole("textbox", { name: "Result" }).textContent()) ?? "").replace(/\s+/g, "");
    await until(async () => (await shown()) === expected, `${xpath} gives ${expected}`);
    assert.equal(await page.getByTestId("playground-status").textContent(), `${count} ${count === 1 ? "match" : "matches"}`);
  }
  await expression.fill("//item[");
  await page
    .locator(".filter-playground")
    .getByRole("alert")
    .getByText(/^Not a valid XPath expression: /)
    .waitFor();
  await page.getByRole("textbox", { name: "XML or HTML" }).fill("<a><b></a>");
  await expression.fill("//b");
  await page.locator(".filter-playground").getByRole("alert").getByText("The response isn't valid XML, so it can't be filtered").waitFor();
  await axeCheck("the filter playground");
  await shoot("filter");
});

test("JSON compare shows the core's differences, and the same documents as the same", async () => {
  await openTool("JSON compare");
  await page.getByRole("textbox", { name: "Left" }).fill('{"a":1,"b":[1,2]}');
  await page.getByRole("textbox", { name: "Right" }).fill('{"b":[2,1],"a":2}');
  await page.locator(".compare-result strong", { hasText: /^\d+ differences?$/ }).waitFor();
  await axeCheck("JSON compare with differences");
  await shoot("json-compare");
  await page.getByRole("textbox", { name: "Right" }).fill('{ "b": [1, 2], "a": 1 }');
  await page.getByText("The documents are the same.").waitFor();
});

test("the regex tester counts the core's matches and shows the capture", async () => {
  await openTool("Regex tester");
  await page.getByRole("textbox", { name: "Test text" }).fill("id=42 id=7");
  await page.getByRole("textbox", { name: "Pattern" }).fill("id=(?P<id>\\d+)");
  await until(async () => (await page.getByTestId("regex-status").textContent()) === "2 matches", "2 matches");
  await page.getByTestId("regex-capture").getByText("42").waitFor();
  await axeCheck("the regex tester with matches");
  await shoot("regex");
});

test("the filter playground runs JSONPath through the core", async () => {
  await openTool("Filter playground");
  await page.locator(".filter-playground").getByRole("button", { name: "JSONPath", exact: true }).click();
  await page.getByRole("textbox", { name: "JSON" }).fill('{"items":[{"price":5},{"price":12}]}');
  await page.getByRole("textbox", { name: "Expression" }).fill("$.items[*].price");
  await until(async () => (await page.getByTestId("playground-status").textContent()) === "2 matches", "2 matches");
});

test("JSON compare's history menu lists the core's kept responses: none before a send", async () => {
  assert.deepEqual(await bridge.call("tools.recentResponses", {}), []);
  await openTool("JSON compare");
  await page.locator(".compare-side").first().getByRole("button", { name: "From history" }).click();
  await page.locator(".history-menu").getByText("No responses yet. Send a request, then pick its response here.").waitFor();
  await page.keyboard.press("Escape");
});

for (const row of missingMethods) {
  test(`${row.tool} shows the error of ${row.method} plainly`, async () => {
    const expected = await errorOf(row.method, row.params);
    await openTool(row.tool);
    switch (row.method) {
      case "tools.jsonDiff":
        await page.getByText("Compare two JSON documents").waitFor();
        await page.getByRole("textbox", { name: "Left" }).fill('{"a":1,"b":[1,2]}');
        await page.getByText("Add the right document to compare.").waitFor();
        await page.getByRole("textbox", { name: "Right" }).fill('{"b":[2,1],"a":1}');
        await page.locator(".json-compare .banner").getByText(expected).waitFor();
        await axeCheck("JSON compare with an error");
        await shoot("json-compare");
        break;
      case "tools.regexTest":
        await page.getByText("Test a regular expression").waitFor();
        await page.getByRole("textbox", { name: "Test text" }).fill("id=42 id=7");
        await page.getByRole("textbox", { name: "Pattern" }).fill("id=(?P<id>\\d+)");
        await page.getByRole("alert").getByText(expected).waitFor();
        assert.equal(await page.getByRole("textbox", { name: "Pattern" }).getAttribute("aria-invalid"), "true");
        await axeCheck("the regex tester with an error");
        await shoot("regex");
        break;
      case "response.filter":
        await page.locator(".filter-playground").getByRole("button", { name: "JSONPath", exact: true }).click();
        await page.getByRole("textbox", { name: "JSON" }).fill('{"items":[{"price":5}]}');
        await page.getByRole("textbox", { name: "Expression" }).fill("$.items[0]");
        await page
          .locator(".filter-playground")
          .getByRole("alert")
          .getByText(expected.replace(/^The response /, "The text "))
          .waitFor();
        break;
      case "tools.recentResponses":
        await page.locator(".compare-side").first().getByRole("button", { name: "From history" }).click();
        await page.locator(".history-menu").getByText(expected).waitFor();
        await page.keyboard.press("Escape");
        break;
    }
  });
}

test("the filter playground's jq over a response from history gives what jq gives, and shows the core's errors", async () => {
  // A response nginx sent through the core (a workspace send, so it is kept
  // in history), picked from the history menu.
  const body = await (await fetch(`${nginx.http}/data.json`)).text();
  const sent = await bridge.call("http.send", {
    requestId: "playground-jq",
    request: { name: "Data", seq: 0, method: "GET", url: `${nginx.http}/data.json`, auth: { type: "none" } },
    path: null,
  });
  assert.equal(sent.meta.status, 200);
  await openTool("Filter playground");
  const playground = page.locator(".filter-playground");
  await playground.getByRole("button", { name: "jq", exact: true }).click();
  await playground.getByRole("textbox", { name: "JSON" }).fill("");
  await playground.getByRole("button", { name: "From history" }).click();
  await page
    .locator(".history-menu")
    .getByRole("menuitem", { name: /data\.json/ })
    .click();
  await until(async () => ((await playground.getByRole("textbox", { name: "JSON" }).textContent()) ?? "").includes('"dear"'), "the response in the input");

  const expression = playground.getByRole("textbox", { name: "Expression" });
  const lines = async () => (await playground.getByRole("textbox", { name: "Result" }).locator(".cm-line").allTextContents()).join("\n");
  for (const [program, count] of [
    [".items[] | select(.price > 10) | .name", 1],
    [".items[]", 2],
    [".items | map({name}) | sort_by(.name) | reverse", 1],
    ["[.items[].price] | add", 1],
  ]) {
    const oracle = execFileSync("jq", [program], { input: body }).toString().trimEnd();
    await expression.fill(program);
    await until(async () => (await lines()) === oracle, `${program} gives jq's ${oracle}`);
    assert.equal(await page.getByTestId("playground-status").textContent(), `${count} ${count === 1 ? "match" : "matches"}`);
  }
  for (const program of [".items[", 'error("no such item")']) {
    assert.throws(() => execFileSync("jq", [program], { input: body, stdio: ["pipe", "ignore", "ignore"] }));
    const error = await bridge.call("response.filter", { text: body, language: "jq", expression: program }).then(
      () => assert.fail(`${program} was accepted`),
      (e) => e.message,
    );
    await expression.fill(program);
    await playground
      .getByRole("alert")
      .getByText(error.replace(/^The response /, "The text "), { exact: true })
      .waitFor();
    assert.equal(await page.getByTestId("playground-status").textContent(), "");
  }
  await axeCheck("the filter playground's jq error");
  await shoot("filter-jq");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
