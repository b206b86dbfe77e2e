// The "Open tabs" list: rows from the pushed state, the active row selected and focused, the
// keys and clicks it sends, and the roles and names assistive technology reads.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

const live = { state: "live", caller: "Dana", workspace: "", since: null };
const tabs = [tab(1, "Inbox", { workspace: "Acme" }), tab(2, "Deals"), tab(3, "News", { site: true }), tab(4, "Call", { call: live })];

describe("open tabs list", { skip, timeout: 300000 }, () => {
  let browser, menu;
  before(async () => {
    browser = await launch();
    menu = await openPage(browser, "menu.html", { state: barView(tabs, { active: 2 }), width: 340, height: 264 });
    await menu.page.waitForSelector(".row");
  });
  after(async () => { await menu?.close(); await browser?.close(); });
  beforeEach(async () => {
    await menu.render(barView(tabs, { active: 2 }));
    await menu.frames();
    await menu.calls();
  });

  const focused = () => menu.page.evaluate(() => document.activeElement && document.activeElement.dataset.id);

  test("rows", async () => {
    const rows = await menu.page.$$eval(".row", (rs) => rs.map((r) => [r.dataset.id, r.querySelector(".page").textContent,
      r.querySelector(".ws").textContent, r.getAttribute("aria-selected")]));
    assert.deepEqual(rows, [
      ["1", "Inbox", "Acme", "false"],
      ["2", "Deals", "Quillmont", "true"],
      ["3", "News", "Quillmont", "false"],
      ["4", "Call", "Quillmont · on a call", "false"],
    ]);
    assert.equal(await focused(), "2");
    // Anything without a tabs array is ignored.
    await menu.render({ tabs: "no" });
    await menu.render(null);
    assert.equal(await menu.page.$$eval(".row", (rs) => rs.length), 4);
  });

  test("keys move the focus within the rows and pick", async () => {
    const p = menu.page;
    await p.keyboard.press("ArrowUp");
    assert.equal(await focused(), "1");
    await p.keyboard.press("ArrowUp");
    assert.equal(await focused(), "1", "Arrow Up on the first row stays there");
    for (let i = 0; i < 5; i++) await p.keyboard.press("ArrowDown");
    assert.equal(await focused(), "4", "Arrow Down on the last row stays there");
    await p.keyboard.press("Enter");
    await p.keyboard.press("Escape");
    assert.deepEqual(await menu.calls(), [{ kind: "select", id: 4 }, { kind: "hideMenu" }]);

    await p.evaluate(() => document.activeElement.blur());
    await p.keyboard.press("ArrowUp");
    assert.equal(await focused(), "1", "from no row, both arrows go to the first");
  });

  test("clicks", async () => {
    await menu.page.click('.row[data-id="3"]');
    await menu.page.click('.row[data-id="1"] .x');
    assert.deepEqual(await menu.calls(), [{ kind: "select", id: 3 }, { kind: "closeTab", id: 1 }]);
  });

  test("roles and names", async () => {
    const p = menu.page;
    assert.equal(await p.title(), "Open tabs");
    const list = p.getByRole("listbox", { name: "Open tabs" });
    assert.equal(await list.count(), 1);
    assert.equal(await list.getByRole("option").count(), 4);
    assert.equal(await p.getByRole("option", { selected: true }).count(), 1);
    assert.equal(await p.getByRole("button", { name: "Close Deals" }).getAttribute("title"), "Close tab");
    assert.equal(await p.$eval(".heading", (e) => getComputedStyle(e).textTransform), "uppercase");
    assert.deepEqual(menu.problems, []);
  });
});
