// The title bar draws the state the program pushes: tabs, icons, theme, pills, window buttons.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

describe("title bar drawing", { skip, timeout: 300000 }, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  const tabsOf = (page) => page.$$eval(".strip > *", (els) => els.map((e) => ({
    role: e.getAttribute("role"),
    selected: e.getAttribute("aria-selected"),
    tabindex: e.tabIndex,
    title: e.title,
    name: e.querySelector(".name").textContent,
    close: e.querySelector(".x").getAttribute("aria-label"),
    closeTitle: e.querySelector(".x").title,
    phone: !!e.querySelector(".phone"),
    draggable: e.draggable,
  })));

  test("tabs: order, active, labels, close buttons and portal text kept as text", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const view = barView([
      tab(4, "Inbox", { workspace: "Acme", section: "inbox" }),
      tab(9, hostile, { workspace: "<b>Beta</b>", section: "tasks",
        call: { state: "live", caller: "<i>Dana</i>", workspace: "", since: null } }),
      tab(2, "Docs", { workspace: "example.org", site: true }),
    ], { active: 9 });
    const bar = await openPage(browser, "bar.html", { state: view });
    await bar.page.waitForSelector(".tab");
    assert.deepEqual(await tabsOf(bar.page), [
      { role: "tab", selected: "false", tabindex: -1, title: "Inbox · Acme", name: "Inbox",
        close: "Close Inbox · Acme", closeTitle: "Close tab (Ctrl+W)", phone: false, draggable: true },
      { role: "tab", selected: "true", tabindex: 0, title: `${hostile} · <b>Beta</b>`, name: hostile,
        close: `Close ${hostile} · <b>Beta</b>`, closeTitle: "Close tab (Ctrl+W)", phone: true, draggable: true },
      { role: "tab", selected: "false", tabindex: -1, title: "Docs · example.org", name: "Docs",
        close: "Close Docs · example.org", closeTitle: "Close tab (Ctrl+W)", phone: false, draggable: true },
    ]);
    assert.equal(await bar.page.$$eval("img, b, i", (els) => els.filter((e) => !e.classList.contains("mark") && !e.closest(".choice")).length), 0);
    assert.equal(await bar.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await bar.page.textContent(".call .who"), "<i>Dana</i>");
    // A tab without a workspace is labelled by its page alone.
    await bar.render(barView([tab(1, "Home")]));
    assert.equal(await bar.page.getAttribute(".tab", "title"), "Home");
    assert.equal(await bar.page.getAttribute(".tab .x", "aria-label"), "Close Home");
    assert.deepEqual(bar.problems, []);
    await bar.close();
  });

  test("tab icons: section drawing, colour rule and the grey globe of web sites", async () => {
    const bar = await openPage(browser, "bar.html");
    const cases = [
      // [tab fields, icon drawn, colour (light), colour (dark), classes]
      [{ section: "inbox", color: "#ABC" }, "inbox", "rgb(170, 187, 204)", "rgb(170, 187, 204)", "tabico"],
      [{ section: "tasks", color: "#12ab9f" }, "tasks", "rgb(18, 171, 159)", "rgb(18, 171, 159)", "tabico"],
      [{ section: "services", color: "#abcd" }, "operations", "rgb(41, 198, 198)", "rgb(41, 198, 198)", "tabico"],
      [{ section: "operations", color: "abc" }, "operations", "rgb(41, 198, 198)", "rgb(41, 198, 198)", "tabico"],
      [{ section: "cms", color: "red" }, "cms", "rgb(41, 198, 198)", "rgb(41, 198, 198)", "tabico"],
      [{ section: "apps", color: "#fff;background:red" }, "apps", "rgb(41, 198, 198)", "rgb(41, 198, 198)", "tabico"],
      [{ section: "unknown", color: "" }, "mark", "rgb(41, 198, 198)", "rgb(41, 198, 198)", "tabico"],
      [{ section: "", color: "#000" }, "mark", "rgb(0, 0, 0)", "rgb(0, 0, 0)", "tabico"],
      [{ section: "toString", color: "#000" }, "mark", "rgb(0, 0, 0)", "rgb(0, 0, 0)", "tabico"],
      [{ site: true, section: "inbox", color: "#ff0000" }, "globe", "rgb(148, 163, 184)", "rgb(100, 116, 139)", "tabico site"],
    ];
    for (const dark of [false, true]) {
      const views = cases.map(([fields], i) => tab(i + 1, `T${i}`, fields));
      await bar.render(barView(views, { dark }));
      const drawn = await bar.page.$$eval(".strip .tabico", (els) => els.map((e) => ({
        icon: e.dataset.icon, colour: getComputedStyle(e).color, cls: e.getAttribute("class"),
        hidden: e.getAttribute("aria-hidden"), box: e.getAttribute("viewBox"), stroke: e.getAttribute("stroke"),
        fill: e.getAttribute("fill"), width: e.getAttribute("stroke-width"),
      })));
      assert.deepEqual(drawn, cases.map(([, icon, light, darkColour, cls]) => ({
        icon, colour: dark ? darkColour : light, cls, hidden: "true", box: "0 0 24 24",
        stroke: "currentColor", fill: "none", width: "2",
      })), dark ? "dark" : "light");
    }
    // Every section has a drawing of its own, except the two names of the toolbox.
    const shapes = await bar.page.evaluate(() => ["cms", "tasks", "inbox", "growth", "content", "operations", "services",
      "auto", "data", "settings", "account", "admin", "training", "agency", "apps", "other"]
      .map((section) => window.__tabIcon({ section, site: false, color: "" }).innerHTML));
    assert.equal(shapes[5], shapes[6]);
    assert.equal(new Set(shapes).size, shapes.length - 1);
    await bar.close();
  });

  test("theme follows the pushed preference, else the system's", async () => {
    const bar = await openPage(browser, "bar.html", { colorScheme: "dark" });
    const isDark = () => bar.page.evaluate(() => document.documentElement.classList.contains("dark"));
    assert.equal(await isDark(), true, "no view yet: the system prefers dark");
    for (const [dark, system, expected] of [[true, "light", true], [false, "dark", false], [null, "dark", true],
      [null, "light", false], ["yes", "light", false], [1, "dark", true]]) {
      await bar.page.emulateMedia({ colorScheme: system });
      await bar.render(barView([tab(1, "A")], { dark }));
      assert.equal(await isDark(), expected, `dark ${JSON.stringify(dark)} with a ${system} system`);
    }
    // A change of the system preference applies while the view leaves it open.
    await bar.page.emulateMedia({ colorScheme: "dark" });
    await bar.page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    await bar.close();
  });

  test("call pill: ringing before live, texts, and a live call's clock", async () => {
    const now = Date.parse("2025-03-04T10:00:00Z");
    const bar = await openPage(browser, "bar.html", { clock: now, width: 1360 });
    const pill = () => bar.page.$eval("#call", (e) => ({
      hidden: e.hidden, cls: e.className, title: e.getAttribute("title"), text: e.innerText.replace(/\s+/g, " ").trim(),
      answer: !!e.querySelector(".answer"), dot: !!e.querySelector(".dot"),
    }));
    const live = (caller, workspace, since) => ({ state: "live", caller, workspace, since });
    const ringing = (caller, workspace) => ({ state: "ringing", caller, workspace, since: null });
    const cases = [
      ["no call", [tab(1, "A")], { hidden: true, cls: "call", title: null, text: "", answer: false, dot: false }],
      ["live with clock", [tab(1, "A", { call: live("Dana", "", now - 3725000) })],
        { hidden: false, cls: "call live", title: "Go to the call", text: "1:02:05 Dana", answer: false, dot: true }],
      ["live, since not a number", [tab(1, "A", { call: live("", "", "soon") })],
        { hidden: false, cls: "call live", title: "Go to the call", text: "On a call Incoming call", answer: false, dot: true }],
      ["live, start in the future", [tab(1, "A", { call: live("Dana", "", now + 60000) })],
        { hidden: false, cls: "call live", title: "Go to the call", text: "0:00 Dana", answer: false, dot: true }],
      ["second tab ringing wins", [tab(1, "A", { call: live("Dana", "", now) }), tab(2, "B", { workspace: "Beta", call: ringing("Sam", "") })],
        { hidden: false, cls: "call ringing", title: "Sam is calling Beta", text: "Sam for Beta Answer", answer: true, dot: false }],
      ["ringing, call's own workspace", [tab(1, "A", { workspace: "Beta", call: ringing("", "Gamma") })],
        { hidden: false, cls: "call ringing", title: "Incoming call is calling Gamma", text: "Incoming call for Gamma Answer", answer: true, dot: false }],
      ["ringing without a workspace", [tab(1, "A", { call: ringing("Sam", "") })],
        { hidden: false, cls: "call ringing", title: "Sam is calling", text: "Sam Answer", answer: true, dot: false }],
      ["web site tabs carry no call", [tab(1, "A", { site: true })], { hidden: true, cls: "call", title: null, text: "", answer: false, dot: false }],
    ];
    for (const [name, tabs, expected] of cases) {
      await bar.render(barView(tabs));
      assert.deepEqual(await pill(), expected, name);
    }
    // The clock ticks every second.
    await bar.render(barView([tab(1, "A", { call: live("Dana", "", now - 59000) })]));
    await bar.page.clock.runFor(2000);
    assert.equal(await bar.page.textContent(".call .since"), "1:01");
    await bar.close();
  });

  test("recording pill shows only for a running recording and counts from its start", async () => {
    const now = Date.parse("2025-03-04T10:00:00Z");
    const bar = await openPage(browser, "bar.html", { clock: now });
    for (const [recording, visible, clock] of [[null, false], ["123", false], [now - 65000, true, "1:05"],
      [now - 3600000, true, "1:00:00"], [now + 5000, true, "0:00"]]) {
      await bar.render(barView([tab(1, "A")], { recording }));
      assert.equal(await bar.page.isVisible("#rec"), visible, `recording ${recording}`);
      if (visible) assert.equal(await bar.page.textContent("#recClock"), clock);
    }
    await bar.render(barView([tab(1, "A")], { recording: now - 9000 }));
    assert.equal(await bar.page.getAttribute("#rec", "title"), "Stop recording and save it to Files");
    assert.equal((await bar.page.innerText("#rec")).replace(/\s+/g, " "), "0:09 Stop");
    await bar.page.clock.runFor(3000);
    assert.equal(await bar.page.textContent("#recClock"), "0:12");
    await bar.close();
  });

  test("window buttons name Maximise or Restore", async () => {
    const bar = await openPage(browser, "bar.html");
    for (const [maximized, name, icon] of [[false, "Maximise", "maximize"], [true, "Restore", "restore"], ["true", "Maximise", "maximize"]]) {
      await bar.render(barView([tab(1, "A")], { maximized }));
      assert.deepEqual(await bar.page.$eval("#max", (e) => [e.title, e.getAttribute("aria-label"), e.querySelector("svg").dataset.icon]),
        [name, name, icon]);
    }
    await bar.close();
  });

  test("\"+\" is disabled and explains why when the most tabs are open", async () => {
    const bar = await openPage(browser, "bar.html");
    const tabs = (n) => Array.from({ length: n }, (_, i) => tab(i + 1, `T${i + 1}`));
    await bar.render(barView(tabs(3), { max: 4 }));
    await bar.page.click("#plus");
    assert.equal(await bar.page.getAttribute("#plus", "aria-expanded"), "true");
    // The roll-out closes when the last free place is taken.
    await bar.render(barView(tabs(4), { max: 4 }));
    assert.deepEqual(await bar.page.$eval("#plus", (e) => [e.disabled, e.title, e.getAttribute("aria-expanded")]),
      [true, "4 tabs are open, the most at once. Close one to open another.", "false"]);
    await bar.render(barView(tabs(12)));
    assert.equal(await bar.page.getAttribute("#plus", "title"), "12 tabs are open, the most at once. Close one to open another.");
    await bar.page.click("#plus", { force: true });
    assert.equal(await bar.page.getAttribute("#plus", "aria-expanded"), "false");
    assert.deepEqual(await bar.page.$$eval(".choice", (els) => els.map((e) => [e.tabIndex, getComputedStyle(e).pointerEvents])),
      [[-1, "none"], [-1, "none"]]);
    await bar.close();
  });

  test("narrow and wide windows: tab sizes, search pill and overflow", async () => {
    const cases = [
      // [width, tabs, tab width, search width, search tooltip, "All open tabs" shown]
      [1100, 2, 180, 30, "Search (Ctrl+K)", false],
      [1100, 12, 112, 30, "Search (Ctrl+K)", true],
      [1101, 2, 240, 168, null, false],
      [1360, 12, 128, 168, null, true],
    ];
    for (const [width, n, tabWidth, searchWidth, tooltip, overflow] of cases) {
      const view = barView(Array.from({ length: n }, (_, i) => tab(i + 1, `Tab ${i + 1}`)), { active: 1 });
      const bar = await openPage(browser, "bar.html", { state: view, width });
      await bar.page.waitForSelector(".tab");
      await bar.frames();
      const got = await bar.page.evaluate(() => ({
        tab: document.querySelector(".tab").getBoundingClientRect().width,
        search: document.querySelector("#search").getBoundingClientRect().width,
        tooltip: document.querySelector("#search").getAttribute("title"),
        all: !document.querySelector("#all").hidden,
        word: getComputedStyle(document.querySelector("#search .word")).display !== "none",
      }));
      assert.deepEqual(got, { tab: tabWidth, search: searchWidth, tooltip, all: overflow, word: searchWidth > 30 }, `${width} px, ${n} tabs`);
      if (overflow) {
        // Scrolled to the start: only the right edge fades; at the end only the left one.
        assert.deepEqual(await bar.page.$eval("#strip", (s) => [s.classList.contains("fade-l"), s.classList.contains("fade-r")]), [false, true]);
        await bar.page.$eval("#strip", (s) => { s.scrollLeft = s.scrollWidth; });
        await bar.page.waitForFunction(() => document.querySelector("#strip").classList.contains("fade-l"));
        assert.equal(await bar.page.$eval("#strip", (s) => s.classList.contains("fade-r")), false);
        // The newly active last tab is scrolled into view.
        await bar.page.$eval("#strip", (s) => { s.scrollLeft = 0; });
        await bar.render({ ...view, active: n });
        await bar.frames();
        assert.equal(await bar.page.$eval("#strip", (s) => {
          const a = s.querySelector('[aria-selected="true"]').getBoundingClientRect(), b = s.getBoundingClientRect();
          return a.left >= b.left && a.right <= b.right;
        }), true);
      }
      // The page never scrolls and always keeps 48 px of empty bar after the tab area's controls.
      assert.deepEqual(await bar.page.evaluate(() => [document.scrollingElement.scrollWidth <= innerWidth,
        getComputedStyle(document.querySelector("#tabarea")).paddingRight]), [true, "48px"]);
      await bar.close();
    }
  });

  test("the active tab at the far end is fully in view once the strip settles", async () => {
    const many = Array.from({ length: 12 }, (_, i) => tab(i + 1, `Tab ${i + 1}`));
    for (const width of [1100, 1360]) {
      const bar = await openPage(browser, "bar.html", { state: barView(many, { active: 12 }), width });
      await bar.page.waitForSelector(".tab");
      await bar.frames();
      assert.deepEqual(await bar.page.$eval("#strip", (s) => {
        const a = s.querySelector('[aria-selected="true"]').getBoundingClientRect(), b = s.getBoundingClientRect();
        return [a.right <= b.right, s.classList.contains("fade-l"), s.classList.contains("fade-r")];
      }), [true, true, false], `${width} px`);
      await bar.close();
    }
  });

  test("render ignores anything without a tabs list", async () => {
    const view = barView([tab(1, "Kept")]);
    const bar = await openPage(browser, "bar.html", { state: view });
    await bar.page.waitForSelector(".tab");
    for (const bad of [null, 7, "x", {}, { tabs: "1" }, { tabs: null }]) await bar.render(bad);
    assert.equal(await bar.page.textContent(".tab .name"), "Kept");
    // Entries that are not objects are skipped; strange field types draw as empty text.
    await bar.render({ tabs: [null, 3, { id: 5, page: 7, workspace: null, call: "x" }], active: 5 });
    assert.deepEqual(await bar.page.$$eval(".tab", (els) => els.map((e) => [e.title, e.querySelector(".name").textContent])), [["", ""]]);
    assert.deepEqual(bar.problems, []);
    await bar.close();
  });
});
