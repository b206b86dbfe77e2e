// Every click and key of the title bar goes out as one "bar" call carrying the right action.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

const live = { state: "live", caller: "Dana", workspace: "", since: null };
const ringing = { state: "ringing", caller: "Sam", workspace: "", since: null };
const three = [tab(1, "One", { workspace: "Acme" }), tab(2, "Two"), tab(3, "Three", { site: true })];

describe("title bar actions", { skip, timeout: 300000 }, () => {
  let browser, bar;
  before(async () => {
    browser = await launch();
    bar = await openPage(browser, "bar.html", { state: barView(three, { active: 2 }) });
    await bar.page.waitForSelector(".tab");
  });
  after(async () => { await bar?.close(); await browser?.close(); });

  const tabEl = (id) => `.tab[data-id="${id}"]`;
  // A point of the tab area's own empty end, in its coordinates.
  const emptyEnd = async () => ({ x: (await bar.page.$eval("#tabarea", (e) => e.clientWidth)) - 24, y: 20 });
  const box = (sel) => bar.page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right }; });

  test("clicks", async () => {
    const cases = [
      // [what, view, what to do, actions expected]
      ["the mark does nothing", {}, (p) => p.click(".mark"), []],
      ["Back", {}, (p) => p.click("#back"), [{ kind: "key", key: "back" }]],
      ["Reload", {}, (p) => p.click("#reload"), [{ kind: "key", key: "reload" }]],
      ["a tab that is not active", {}, (p) => p.click(tabEl(3)), [{ kind: "select", id: 3 }]],
      ["the active tab", {}, (p) => p.click(tabEl(2)), []],
      ["a tab's close button", {}, (p) => p.click(`${tabEl(1)} .x`), [{ kind: "closeTab", id: 1 }]],
      ["the active tab's close button", {}, (p) => p.click(`${tabEl(2)} .x`), [{ kind: "closeTab", id: 2 }]],
      ["middle click on a tab", {}, (p) => p.click(tabEl(3), { button: "middle" }), [{ kind: "closeTab", id: 3 }]],
      ["right click on a tab", {}, (p) => p.click(tabEl(1), { button: "right" }), [{ kind: "tabMenu", id: 1 }]],
      ["right click on the bar", {}, async (p) => p.click("#tabarea", { button: "right", position: await emptyEnd() }), []],
      ["\"+\" alone", {}, (p) => p.click("#plus"), []],
      ["the first choice", {}, async (p) => { await p.click("#plus"); await p.click("#newPortal"); },
        [{ kind: "new" }]],
      ["the second choice", {}, async (p) => { await p.click("#plus"); await p.click("#newWeb"); },
        [{ kind: "newWeb" }]],
      ["Extensions", {}, async (p) => p.click("#tools"), [{ kind: "tools", right: (await box("#tools")).right + 8 }]],
      ["search pill", {}, (p) => p.click("#search"), [{ kind: "search" }]],
      ["search pill, Enter", {}, async (p) => { await p.focus("#search"); await p.keyboard.press("Enter"); }, [{ kind: "search" }]],
      ["search pill, Space", {}, async (p) => { await p.focus("#search"); await p.keyboard.press(" "); }, [{ kind: "search" }]],
      ["recording pill", { recording: 1 }, (p) => p.click("#rec"), [{ kind: "tool", tool: "stop" }]],
      ["recording pill's Stop", { recording: 1 }, (p) => p.click("#rec .stop"), [{ kind: "tool", tool: "stop" }]],
      ["call pill, live", { tabs: [three[0], { ...three[1], call: live }] }, (p) => p.click("#call"), [{ kind: "showCall" }]],
      ["call pill, ringing", { tabs: [{ ...three[0], call: live }, { ...three[1], call: ringing }] },
        (p) => p.click("#call", { position: { x: 12, y: 12 } }), [{ kind: "answer" }]],
      ["call pill's Answer", { tabs: [{ ...three[1], call: ringing }] }, (p) => p.click("#call .answer"), [{ kind: "answer" }]],
      ["call pill, Enter", { tabs: [{ ...three[1], call: live }] }, async (p) => { await p.focus("#call"); await p.keyboard.press("Enter"); },
        [{ kind: "showCall" }]],
      ["Minimise", {}, (p) => p.click("#min"), [{ kind: "window", op: "minimize" }]],
      ["Maximise", {}, (p) => p.click("#max"), [{ kind: "window", op: "maximize" }]],
      ["Restore", { maximized: true }, (p) => p.click("#max"), [{ kind: "window", op: "maximize" }]],
      ["Close", {}, (p) => p.click("#close"), [{ kind: "window", op: "close" }]],
      ["press on the empty tab area", {}, async (p) => p.click("#tabarea", { position: await emptyEnd() }), [{ kind: "window", op: "drag" }]],
      ["press on the leading group's gap", {}, (p) => p.click("#lead", { position: { x: 3, y: 20 } }), [{ kind: "window", op: "drag" }]],
      ["press on the trailing group", {}, (p) => p.click("#trail", { position: { x: 1, y: 3 } }), [{ kind: "window", op: "drag" }]],
      ["double click on empty bar", {}, async (p) => p.dblclick("#tabarea", { position: await emptyEnd() }),
        [{ kind: "window", op: "drag" }, { kind: "window", op: "maximize" }]],
      ["double click on a tab", {}, (p) => p.dblclick(tabEl(2)), []],
      ["right press on empty bar", {}, async (p) => p.click("#tabarea", { position: await emptyEnd(), button: "right" }), []],
    ];
    for (const [what, fields, act, expected] of cases) {
      await bar.page.keyboard.press("Escape");
      await bar.render(barView(three, { active: 2, ...fields }));
      await bar.calls();
      await act(bar.page);
      assert.deepEqual(await bar.calls(), expected, what);
    }
  });

  test("\"All open tabs\" shows while the strip overflows and places the list by its left edge", async () => {
    const many = Array.from({ length: 12 }, (_, i) => tab(i + 1, `Tab ${i + 1}`));
    await bar.render(barView(many, { active: 1 }));
    await bar.frames();
    await bar.calls();
    await bar.page.click("#all");
    assert.deepEqual(await bar.calls(), [{ kind: "menu", x: (await box("#all")).left - 300 }]);
    await bar.render(barView(three, { active: 2 }));
    await bar.frames();
    assert.equal(await bar.page.isHidden("#all"), true);
  });

  test("keys", async () => {
    await bar.render(barView(three, { active: 2 }));
    const cases = [
      ["Control+t", "new"], ["Control+T", "new"], ["Control+w", "close"], ["Control+k", "search"],
      ["Control+r", "reload"], ["Control+Shift+S", "screenshot"], ["Control+Shift+s", "screenshot"],
      ["Control+Tab", "next"], ["Control+PageDown", "next"], ["Control+Shift+PageDown", "next"],
      ["Control+Shift+Tab", "prev"], ["Control+PageUp", "prev"], ["Control+Shift+PageUp", "prev"],
      ...["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((d) => [`Control+${d}`, d]),
      ["Control+Shift+T", null], ["Control+Alt+t", null], ["Control+Meta+t", null], ["Control+s", null],
      ["Control+0", null], ["Control+Shift+1", null], ["t", null], ["Alt+t", null], ["Shift+Tab", null],
      ["Control+Alt+Tab", null], ["Meta+w", null],
    ];
    for (const [keys, key] of cases) {
      await bar.page.focus("#back");
      await bar.calls();
      await bar.page.evaluate(() => {
        window.__prevented = null;
        window.onkeydown = (e) => { if (!["Control", "Shift", "Alt", "Meta"].includes(e.key)) window.__prevented = e.defaultPrevented; };
      });
      await bar.page.keyboard.press(keys);
      assert.deepEqual(await bar.calls(), key ? [{ kind: "key", key }] : [], keys);
      if (key) assert.equal(await bar.page.evaluate(() => window.__prevented), true, `${keys}: the browser's own handling is stopped`);
    }
    // A shortcut works wherever the focus is, here on a tab.
    await bar.page.focus(tabEl(2));
    await bar.page.keyboard.press("Control+w");
    assert.deepEqual(await bar.calls(), [{ kind: "key", key: "close" }]);
  });

  test("arrow keys in the strip select the neighbouring tab", async () => {
    for (const [active, key, expected] of [[2, "ArrowLeft", [{ kind: "select", id: 1 }]], [2, "ArrowRight", [{ kind: "select", id: 3 }]],
      [1, "ArrowLeft", []], [3, "ArrowRight", []]]) {
      await bar.render(barView(three, { active }));
      await bar.page.focus(tabEl(active));
      await bar.calls();
      await bar.page.keyboard.press(key);
      assert.deepEqual(await bar.calls(), expected, `${key} from tab ${active}`);
    }
    // Outside the strip the arrows do nothing.
    await bar.page.focus("#tools");
    await bar.page.keyboard.press("ArrowLeft");
    assert.deepEqual(await bar.calls(), []);
    // The next push moves the focus with the selection.
    await bar.render(barView(three, { active: 2 }));
    await bar.page.focus(tabEl(2));
    await bar.render(barView(three, { active: 3 }));
    await bar.page.waitForFunction(() => document.activeElement?.dataset.id === "3");
  });

  test("drag and drop sends the index the tab takes", async () => {
    const four = [...three, tab(4, "Four")];
    const cases = [
      // [dragged id, target id, side, to]
      [1, 3, "right", 2], [1, 2, "left", 0], [1, 2, "right", 1], [1, 4, "right", 3],
      [4, 1, "left", 0], [3, 1, "right", 1], [2, 3, "left", 1], [4, 2, "right", 2],
    ];
    for (const [from, target, side, to] of cases) {
      await bar.render(barView(four, { active: 1 }));
      await bar.calls();
      const { width } = await bar.page.$eval(tabEl(target), (e) => e.getBoundingClientRect());
      await bar.page.dragAndDrop(tabEl(from), tabEl(target), { targetPosition: { x: side === "left" ? 5 : width - 5, y: 18 } });
      assert.deepEqual(await bar.calls(), [{ kind: "move", id: from, to }], `${from} on the ${side} half of ${target}`);
      assert.equal(await bar.page.$$eval(".dragging, .drop-l, .drop-r", (els) => els.length), 0, "markers gone after the drop");
    }
    // Dropping a tab on itself sends nothing.
    await bar.page.dragAndDrop(tabEl(2), tabEl(2), { targetPosition: { x: 5, y: 18 } });
    assert.deepEqual(await bar.calls(), []);
  });

  test("drop markers follow the pointer's half of the tab", async () => {
    await bar.render(barView(three, { active: 1 }));
    const p = bar.page;
    const r = await p.$eval(tabEl(3), (e) => e.getBoundingClientRect().toJSON());
    const src = await p.$eval(tabEl(1), (e) => e.getBoundingClientRect().toJSON());
    await p.mouse.move(src.x + 20, src.y + 18);
    await p.mouse.down();
    await p.mouse.move(src.x + 40, src.y + 18, { steps: 3 });
    const marks = () => p.$$eval(".tab", (els) => els.map((e) => `${e.dataset.id}:${e.className.replace("tab", "").trim()}`));
    await p.mouse.move(r.x + 5, r.y + 18, { steps: 3 });
    await p.mouse.move(r.x + 6, r.y + 18);
    assert.deepEqual(await marks(), ["1:dragging", "2:", "3:drop-l"]);
    await p.mouse.move(r.x + r.width / 2 + 2, r.y + 18, { steps: 2 });
    await p.mouse.move(r.x + r.width / 2 + 3, r.y + 18);
    assert.deepEqual(await marks(), ["1:dragging", "2:", "3:drop-r"]);
    await p.mouse.move(src.x + 30, src.y + 18, { steps: 3 });
    await p.mouse.move(src.x + 31, src.y + 18);
    assert.deepEqual(await marks(), ["1:dragging", "2:", "3:"]);
    await p.mouse.up();
    await p.waitForFunction(() => !document.querySelector(".dragging"));
    assert.deepEqual(await bar.calls(), []);
  });

  test("a push in the middle of a drag still ends the drag", async () => {
    const p = bar.page;
    // A drop of something dragged in from elsewhere, which the page must not take for a move.
    const foreignDrop = (id) => p.evaluate((id) => {
      const target = document.querySelector(`.tab[data-id="${id}"]`);
      const r = target.getBoundingClientRect();
      const dataTransfer = new DataTransfer();
      dataTransfer.setData("text/plain", "dragged in from another window");
      for (const type of ["dragenter", "dragover", "drop"]) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer,
          clientX: r.left + 5, clientY: r.top + 18 }));
      }
    }, id);
    const pushes = [
      ["the same view", barView(three, { active: 1 })],
      ["another tab active and a notice", barView(three, { active: 3, notice: "Saved" })],
      ["the dragged tab renamed", barView([tab(1, "Renamed"), ...three.slice(1)], { active: 1 })],
      ["the dragged tab closed", barView(three.slice(1), { active: 2 })],
    ];
    for (const [name, push] of pushes) {
      await bar.render(barView(three, { active: 1 }));
      await bar.calls();
      const src = await p.$eval(tabEl(1), (e) => e.getBoundingClientRect().toJSON());
      await p.mouse.move(src.x + 20, src.y + 18);
      await p.mouse.down();
      await p.mouse.move(src.x + 40, src.y + 18, { steps: 3 });
      await p.waitForSelector(".tab.dragging");
      await bar.render(push);
      // Let go over the window buttons, where nothing can be dropped.
      const end = await p.$eval("#max", (e) => e.getBoundingClientRect().toJSON());
      await p.mouse.move(end.x + 10, end.y + 10, { steps: 3 });
      await p.mouse.up();
      await p.waitForFunction(() => !document.querySelector(".dragging, .drop-l, .drop-r"), null, { timeout: 5000 })
        .catch(() => assert.fail(`${name}: a tab is still dimmed or marked after the drag ended`));
      await bar.render(barView(three, { active: 1 }));
      assert.equal(await p.$$eval(".dragging", (els) => els.length), 0, `${name}: dimmed again by the next push`);
      await foreignDrop(3);
      assert.deepEqual(await bar.calls(), [], `${name}: a later drop from elsewhere moved a tab`);
    }
  });

  test("the page's own context menu never shows", async () => {
    for (const sel of ["#search", "#tools", ".mark", "#tabarea"]) {
      const shown = await bar.page.$eval(sel, (e) => e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      assert.equal(shown, false, sel);
    }
  });
});
