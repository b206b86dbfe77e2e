// Timed behaviour (on a fake clock), keyboard focus and names, the "+" roll-out, and failing calls.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

const NOW = Date.parse("2025-03-04T10:00:00Z");
const live = { state: "live", caller: "Dana", workspace: "", since: NOW - 5000 };

describe("title bar behaviour", { skip, timeout: 300000 }, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  test("closing a tab on a live call takes a second click within 3 s", async () => {
    const view = barView([tab(1, "Calls", { workspace: "Acme", call: live }), tab(2, "Two")], { active: 2 });
    const bar = await openPage(browser, "bar.html", { state: view, clock: NOW });
    const p = bar.page;
    await p.waitForSelector(".tab");
    const close = () => p.click('.tab[data-id="1"] .x');
    const look = () => p.$eval('.tab[data-id="1"]', (e) => [e.title, e.querySelector(".x").classList.contains("armed")]);
    const ARMED = ["Click again to hang up and close this tab", true];
    const IDLE = ["Calls · Acme", false];
    await bar.calls();

    // Plain arming and closing.
    await close();
    assert.deepEqual([await bar.calls(), await look()], [[], ARMED]);
    await p.clock.runFor(2900);
    await close();
    assert.deepEqual([await bar.calls(), await look()], [[{ kind: "closeTab", id: 1 }], IDLE]);

    // Disarmed 3100 ms after arming; the next click arms again.
    await close();
    await p.clock.runFor(3100);
    assert.deepEqual(await look(), IDLE);
    await close();
    assert.deepEqual([await bar.calls(), await look()], [[], ARMED]);

    // After the 3000 ms window a click re-arms instead of closing, and the timer of the first
    // arming must not drop the second one.
    await p.clock.runFor(3100);
    await close();                      // t = 0: armed
    await p.clock.runFor(3050);
    await close();                      // t = 3050: window over, armed anew
    assert.deepEqual([await bar.calls(), await look()], [[], ARMED]);
    await p.clock.runFor(100);          // t = 3150: the first arming's reset time has passed
    assert.deepEqual(await look(), ARMED);
    await close();
    assert.deepEqual(await bar.calls(), [{ kind: "closeTab", id: 1 }]);

    // A middle click arms the same way; a tab that is only ringing closes at once.
    await p.clock.runFor(3100);
    await p.click('.tab[data-id="1"]', { button: "middle" });
    assert.deepEqual([await bar.calls(), await look()], [[], ARMED]);
    await bar.render(barView([tab(1, "Calls", { call: { ...live, state: "ringing" } }), tab(2, "Two")], { active: 2 }));
    await close();
    assert.deepEqual(await bar.calls(), [{ kind: "closeTab", id: 1 }]);
    // Arming one tab does not arm another.
    await bar.render(barView([tab(1, "A", { call: live }), tab(2, "B", { call: live })], { active: 2 }));
    await close();
    await p.click('.tab[data-id="2"] .x');
    assert.deepEqual(await bar.calls(), []);
    assert.equal(await p.$eval('.tab[data-id="1"] .x', (e) => e.classList.contains("armed")), false);
    assert.equal(await p.$eval('.tab[data-id="2"] .x', (e) => e.classList.contains("armed")), true);
    assert.deepEqual(bar.problems, []);
    await bar.close();
  });

  test("a notice hides the search pill and is dropped by asking again after 5.2 s", async () => {
    const plain = barView([tab(1, "A")]);
    const noticed = { ...plain, notice: "Saved <b>shot</b> to Files" };
    const bar = await openPage(browser, "bar.html", { state: plain, clock: NOW });
    const p = bar.page;
    const shown = () => p.evaluate(() => ({
      notice: document.querySelector("#notice").getBoundingClientRect().width > 0,
      text: document.querySelector("#notice").textContent,
      search: !document.querySelector("#search").hidden,
    }));
    await p.waitForSelector(".tab");
    await bar.calls();
    assert.deepEqual(await shown(), { notice: false, text: "", search: true });
    assert.equal(await p.getAttribute("#notice", "role"), "status");
    await bar.render(noticed);
    assert.deepEqual(await shown(), { notice: true, text: "Saved <b>shot</b> to Files", search: false });
    await p.clock.runFor(5199);
    assert.deepEqual(await bar.calls(), []);
    await p.clock.runFor(1);
    assert.deepEqual(await bar.calls(), [{ kind: "state" }]);
    // The answer (here: the state without the notice) is drawn.
    await p.waitForFunction(() => !document.querySelector("#search").hidden);
    assert.deepEqual(await shown(), { notice: false, text: "", search: true });
    // A push without a notice asks nothing; an empty notice shows nothing.
    await bar.render({ ...plain, notice: "" });
    await p.clock.runFor(6000);
    assert.deepEqual([await bar.calls(), await shown()], [[], { notice: false, text: "", search: true }]);
    await bar.close();
  });

  test("a notice goes 5.2 s after it first showed, however often it is pushed again", async () => {
    const plain = barView([tab(1, "A")]);
    const noticed = { ...plain, notice: "Link copied" };
    const bar = await openPage(browser, "bar.html", { state: plain, clock: NOW });
    const p = bar.page;
    await p.waitForSelector(".tab");
    await bar.calls();
    // Pushes that carry the same notice keep arriving (a tab's title, a resize) while it shows.
    await bar.render(noticed);
    for (const step of [1500, 1500, 1500]) {
      await p.clock.runFor(step);
      await bar.render(noticed);
    }
    await p.clock.runFor(5200 - 4500 - 1);
    assert.deepEqual(await bar.calls(), []);
    assert.equal(await p.textContent("#notice"), "Link copied");
    await p.clock.runFor(1);
    assert.deepEqual(await bar.calls(), [{ kind: "state" }]);
    await p.waitForFunction(() => !document.querySelector("#search").hidden);
    assert.equal(await p.textContent("#notice"), "");
    // Each of the later pushes asks once more, 5.2 s after it came.
    for (let i = 0; i < 3; ++i) {
      await p.clock.runFor(1500);
      assert.deepEqual(await bar.calls(), [{ kind: "state" }], `push ${i + 2}`);
    }
    await p.clock.runFor(10000);
    assert.deepEqual(await bar.calls(), []);
    await bar.close();
  });

  // The answer to "state" is built on another thread than the pushes and can come after a newer
  // push: it must not draw the older state over it (the newer here is the dark theme).
  test("an answer to \"state\" that comes after a newer push leaves the newer drawn, on every page", async () => {
    const older = barView([tab(1, "One")], { dark: false });
    const newer = barView([tab(1, "One"), tab(2, "Two")], { active: 2, dark: true });
    for (const file of ["bar.html", "menu.html", "nav.html", "tools.html"]) {
      const page = await openPage(browser, file, { state: older, held: true });
      await page.render(newer);
      await page.page.evaluate(() => window.__release());
      await page.frames();
      assert.equal(await page.page.evaluate(() => document.documentElement.classList.contains("dark")), true, file);
      await page.close();
    }
  });

  test("keyboard order and accessible names", async () => {
    const view = barView([tab(1, "One"), tab(2, "Two", { workspace: "Acme" }), tab(3, "Three")], { active: 2, recording: NOW });
    const withCall = { ...view, tabs: [view.tabs[0], { ...view.tabs[1], call: live }, view.tabs[2]] };
    const bar = await openPage(browser, "bar.html", { state: withCall, clock: NOW });
    const p = bar.page;
    await p.waitForSelector(".tab");
    const nameOf = () => p.evaluate(() => {
      const e = document.activeElement;
      return `${e.getAttribute("role") || e.tagName.toLowerCase()}:${e.getAttribute("aria-label") || e.innerText.replace(/\s+/g, " ").trim()}`;
    });
    const order = async () => {
      await p.evaluate(() => document.activeElement?.blur());
      const seen = [];
      for (let i = 0; i < 16; i++) {
        await p.keyboard.press("Tab");
        const n = await nameOf();
        if (n.startsWith("body") || seen.includes(n)) break;
        seen.push(n);
      }
      return seen;
    };
    assert.deepEqual(await order(), [
      "button:Back", "button:Reload", "tab:Two · Acme", "button:New tab", "button:Search (Ctrl+K)",
      "button:Extensions", "button:0:00 Stop", "button:0:05 Dana",
      "button:Minimise", "button:Maximise", "button:Close",
    ]);
    // Opening the roll-out puts its choices after "+" and focuses the first one.
    await p.focus("#plus");
    await p.keyboard.press("Enter");
    assert.equal(await nameOf(), "button:New Quillmont tab");
    assert.deepEqual(await p.$eval("#plus", (e) => [e.getAttribute("aria-expanded"), e.title]), ["true", "Close"]);
    await p.keyboard.press("Tab");
    assert.equal(await nameOf(), "button:New web tab");
    await p.keyboard.press("Shift+Tab");
    await p.keyboard.press("Shift+Tab");
    assert.equal(await nameOf(), "button:New tab");
    // Escape closes it and gives "+" the focus back.
    await p.keyboard.press("Tab");
    await p.keyboard.press("Escape");
    assert.equal(await nameOf(), "button:New tab");
    assert.deepEqual(await p.$eval("#plus", (e) => [e.getAttribute("aria-expanded"), e.title]), ["false", "New Quillmont or web tab"]);
    assert.deepEqual(await bar.calls().then((c) => c.filter((a) => a.kind !== "state")), []);

    // Names and tooltips of the controls by role, as assistive technology finds them.
    const named = [
      ["img", "Quillmont", null], ["button", "Back", "Back (Alt+Left)"], ["button", "Reload", "Reload (Ctrl+R)"],
      ["tablist", "Open tabs", null], ["button", "New tab", "New Quillmont or web tab"],
      ["button", "Search (Ctrl+K)", null], ["button", "Extensions", "Extensions: Screenshot, Screen recording"],
      ["button", "Minimise", "Minimise"], ["button", "Maximise", "Maximise"],
      ["button", "Close", "Close (keeps running in the tray)"], ["tab", "Two · Acme", "Two · Acme"],
      ["button", "Close Two · Acme", "Close tab (Ctrl+W)"], ["status", "", null],
    ];
    for (const [role, name, title] of named) {
      const loc = p.getByRole(role, { name, exact: true, includeHidden: false });
      assert.equal(await loc.count(), 1, `${role} "${name}"`);
      assert.equal(await loc.getAttribute("title"), title, `${role} "${name}" tooltip`);
    }
    assert.equal(await p.getAttribute("#search", "aria-keyshortcuts"), "Control+K");
    assert.equal(await p.title(), "Quillmont");
    await p.click("#plus");
    for (const [name, title] of [["New Quillmont tab", "New Quillmont tab (Ctrl+T)"], ["New web tab", "New web tab, with the Quillmont sidebar"]]) {
      assert.equal(await p.getByRole("button", { name, exact: true }).getAttribute("title"), title);
    }
    await bar.close();
  });

  test("the roll-out closes on a click elsewhere and when the page loses the focus", async () => {
    const bar = await openPage(browser, "bar.html", { state: barView([tab(1, "One"), tab(2, "Two")]) });
    const p = bar.page;
    await p.waitForSelector(".tab");
    const open = () => p.getAttribute("#plus", "aria-expanded");
    const cases = [
      ["click on a tab", () => p.click('.tab[data-id="2"]')],
      ["click on Extensions", () => p.click("#tools")],
      ["\"+\" again", () => p.click("#plus")],
      ["the page loses the focus", () => p.evaluate(() => window.dispatchEvent(new Event("blur")))],
    ];
    for (const [what, act] of cases) {
      await p.click("#plus");
      assert.equal(await open(), "true", what);
      await p.click("#plus", { position: { x: 15, y: 15 }, trial: true });
      await act();
      assert.equal(await open(), "false", what);
      assert.deepEqual(await p.$$eval(".choice", (els) => els.map((e) => e.tabIndex)), [-1, -1], what);
    }
    await bar.close();
  });

  test("failed calls are swallowed and the page goes on", async () => {
    for (const fail of [true, "throw"]) {
      const bar = await openPage(browser, "bar.html", { fail, clock: NOW });
      const p = bar.page;
      // Nothing was drawn from the failed "state" call, and no error escaped.
      assert.equal(await p.$$eval(".tab", (els) => els.length), 0);
      await bar.render(barView([tab(1, "One"), tab(2, "Two", { call: live })], { notice: "Hello" }));
      await p.click('.tab[data-id="2"]');
      await p.click('.tab[data-id="1"] .x');
      await p.click("#call");
      await p.keyboard.press("Control+t");
      await p.clock.runFor(5200);   // the notice's "state" call fails too
      const kinds = (await bar.calls()).map((a) => a.kind);
      assert.deepEqual(kinds, ["state", "select", "closeTab", "showCall", "key", "state"], String(fail));
      assert.equal(await p.textContent("#notice"), "Hello");
      assert.deepEqual(bar.problems, [], String(fail));
      await bar.close();
    }
  });

  test("content policy: the page runs without inline script and loads only its own files", async () => {
    const bar = await openPage(browser, "bar.html", { state: barView([tab(1, "One", { section: "inbox" })]) });
    await bar.page.waitForSelector(".tab svg");
    assert.equal(await bar.page.$$eval("script:not([src])", (els) => els.length), 0);
    assert.equal(await bar.page.$eval(".mark", (e) => e.naturalWidth), 128);
    assert.deepEqual(bar.problems, []);
    await bar.close();
  });
});
