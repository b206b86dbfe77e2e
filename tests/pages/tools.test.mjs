// The Extensions list: the two tools and the screenshot's modes, what each button sends with and
// without a recording, the keys, and the roles and names assistive technology reads.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

const idle = barView([tab(1, "Inbox")]);
const recording = barView([tab(1, "Inbox")], { recording: 65000 });

describe("extensions list", { skip, timeout: 300000 }, () => {
  let browser, tools;
  before(async () => {
    browser = await launch();
    tools = await openPage(browser, "tools.html", { state: idle, width: 344, height: 204 });
    await tools.page.waitForSelector(".toolrow");
  });
  after(async () => { await tools?.close(); await browser?.close(); });
  beforeEach(async () => {
    await tools.render(idle);
    await tools.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await tools.calls();
  });

  const focused = () => tools.page.evaluate(() => {
    const e = document.activeElement;
    return e && e.tagName === "BUTTON" ? e.textContent : null;
  });
  const rows = () => tools.page.$$eval(".toolrow", (rs) => rs.map((r) => [r.querySelector(".tname").textContent,
    r.querySelector(".thint").textContent, r.querySelector(".tile").classList.contains("recording")]));

  test("the first state comes from the program on load", async () => {
    const fresh = await openPage(browser, "tools.html", { state: recording, width: 344, height: 204 });
    try {
      assert.deepEqual(await fresh.calls(), [{ kind: "state" }]);
      await fresh.page.waitForFunction(() => document.querySelector('.tool[data-tool="record"] .tname').textContent === "Stop recording");
      assert.deepEqual(fresh.problems, []);
    } finally {
      await fresh.close();
    }
  });

  test("each button sends its tool, and a running recording turns the second row into stop", async () => {
    assert.deepEqual(await rows(), [
      ["Screenshot", "Copy, save or put it in Files", false],
      ["Screen recording", "This page and your voice, up to 5 min", false],
    ]);
    assert.equal(await tools.page.$$eval(".mode", (ms) => ms.length), 3);
    const p = tools.page;
    await p.click('.tool[data-tool="screenshot"] .toolrow');
    for (const mode of ["visible", "region", "full"]) await p.click(`.mode[data-mode="${mode}"]`);
    await p.click('.tool[data-tool="record"] .toolrow');
    assert.deepEqual(await tools.calls(), [
      { kind: "tool", tool: "screenshot", mode: "visible" },
      { kind: "tool", tool: "screenshot", mode: "visible" },
      { kind: "tool", tool: "screenshot", mode: "region" },
      { kind: "tool", tool: "screenshot", mode: "full" },
      { kind: "tool", tool: "record", mode: "" },
    ]);

    await tools.render(recording);
    assert.deepEqual((await rows())[1], ["Stop recording", "Save it to Files", true]);
    assert.equal(await p.$eval('.tool[data-tool="record"] .tile svg', (s) => s.dataset.icon), "stop");
    await p.click('.tool[data-tool="record"] .toolrow');
    assert.deepEqual(await tools.calls(), [{ kind: "tool", tool: "stop", mode: "" }]);

    // An empty push is ignored; a view without a recording number shows the plain row again.
    await tools.render(null);
    assert.equal((await rows())[1][0], "Stop recording");
    await tools.render({ recording: "65000" });
    assert.equal((await rows())[1][0], "Screen recording");
  });

  test("arrows move through every button in order and stop at both ends; Escape hides", async () => {
    const p = tools.page;
    await p.keyboard.press("ArrowUp");
    assert.match(await focused(), /^Screenshot/, "from no button, Arrow Up goes to the first");
    await p.keyboard.press("ArrowUp");
    assert.match(await focused(), /^Screenshot/);
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await p.keyboard.press("ArrowDown");
      seen.push(await focused());
    }
    assert.deepEqual(seen.map((t) => t.replace(/Copy.*|This.*/, "")), ["Visible", "Area", "Full page", "Screen recording", "Screen recording"]);
    // The focus keeps its place when the list is drawn again.
    await tools.render(recording);
    assert.match(await focused(), /^Stop recording/);
    await p.keyboard.press("Enter");
    await p.keyboard.press("Escape");
    assert.deepEqual(await tools.calls(), [{ kind: "tool", tool: "stop", mode: "" }, { kind: "hideMenu" }]);

    await p.evaluate(() => document.activeElement.blur());
    await p.keyboard.press("ArrowDown");
    assert.match(await focused(), /^Screenshot/, "from no button, Arrow Down goes to the first");
    const prevented = await p.evaluate(() => !document.body.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    assert.equal(prevented, true);
  });

  test("roles, names and the theme", async () => {
    const p = tools.page;
    assert.equal(await p.title(), "Extensions");
    const menu = p.getByRole("menu", { name: "Extensions" });
    assert.equal(await menu.count(), 1);
    assert.equal(await menu.getByRole("menuitem").count(), 5);
    assert.equal(await p.getByRole("group", { name: "Screenshot: what to capture" }).getByRole("menuitem").count(), 3);
    assert.equal(await p.getByRole("img", { name: "Shortcut Ctrl Shift S" }).count(), 1);
    assert.deepEqual(await p.$$eval(".keycap", (ks) => ks.map((k) => k.textContent)), ["Ctrl", "Shift", "S"]);
    assert.equal(await p.$eval(".heading", (e) => getComputedStyle(e).textTransform), "uppercase");
    // Everything fits the window without scrolling.
    assert.equal(await p.$eval("#list", (e) => e.scrollHeight <= 204), true);

    await tools.render({ ...idle, dark: true });
    assert.equal(await p.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await tools.render({ ...idle, dark: "yes" });
    assert.equal(await p.evaluate(() => document.documentElement.classList.contains("dark")), false, "the page's light preference");
    assert.deepEqual(tools.problems, []);
  });

  test("a failed call is swallowed", async () => {
    for (const fail of [true, "throw"]) {
      const broken = await openPage(browser, "tools.html", { fail, width: 344, height: 204 });
      try {
        await broken.page.click('.mode[data-mode="full"]');
        assert.deepEqual(broken.problems, []);
        assert.equal(await broken.page.$$eval(".toolrow", (rs) => rs.length), 2);
      } finally {
        await broken.close();
      }
    }
  });
});
