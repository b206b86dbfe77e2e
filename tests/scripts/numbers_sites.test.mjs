// The numbers script in headless Chromium, put into a page as the program puts it: the boot part
// filled in, registered for new documents in the "quillmont-numbers" world with the binding
// limited to that world. Underlines are read from the world's CSS.highlights; the bar and the hint
// from the closed shadow root through the DevTools DOM.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { bundle, bundleSource } from "../../tools/bundle_scripts.mjs";
import { launch, openSite, runInWorld, skip } from "./sites.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const WORLD = "quillmont-numbers";
const BINDING = "__quillmontNumbers";
const TOKEN = "00112233445566778899aabb";
const SITE = "https://www.ridgewayelectrical.com.au/";

let numbersBundle = null;
async function numbersScript({ hintSeen = false, ownDomains = ["quillmont.com", "quillmont.app", "quillmontlabs.com", "app.quillmont.com"] } = {}) {
  numbersBundle ??= await bundle("numbers");
  const values = [JSON.stringify(ownDomains), BINDING, String(hintSeen),
    JSON.stringify(readFileSync(path.join(ROOT, "src/numbers/numbers.css"), "utf8").trim()), numbersBundle, `quillmont-numbers-off-${TOKEN}`];
  const markers = ["__QM_OWN_DOMAINS__", "__QM_BINDING__", "__QM_HINT_SEEN__", "__QM_STYLE__", "__QM_BUNDLE__", "__QM_STOP_EVENT__"];
  const pattern = readFileSync(path.join(ROOT, "src/numbers/boot.js"), "utf8");
  let out = "";
  let from = 0;
  markers.forEach((marker, i) => {
    const at = pattern.indexOf(marker, from);
    out += pattern.slice(from, at) + values[i];
    from = at + marker.length;
  });
  return out + pattern.slice(from);
}

const until = async (check, what, limit = 5000) => {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
};

// The underlines in their order, once the script says it is done with the page as it stands (the
// page loaded, no rescan waiting, no slice left), read in the same evaluation that asks.
const settled = (inWorld) => until(() => inWorld(`globalThis.__qmNumbers?.done
  ? [[...CSS.highlights.get("qm-phone")].map((r) => r.toString()), [...CSS.highlights.get("qm-email")].map((r) => r.toString())]
  : null`), "the script to be done with the page", 30000);

// A page with the numbers script for its next documents, and what its binding was called with.
// With `settle`, it returns once the script is done with the page as loaded: for the person's
// pointer and clicks, and the page's. On a busy machine the script starts while the page is still
// being read, and the page's last nodes have it scan the body again; until that scan has found
// them again, the links are not kept from being followed and no cover is under the pointer.
async function numbersPage(browser, url, options = {}) {
  const messages = [];
  const script = await numbersScript(options);
  const { context, page } = await openSite(browser, "https://www.example.org/blank", {
    pages: { "https://www.example.org/blank": "<!doctype html><p>blank</p>", ...(options.pages ?? {}) },
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Runtime.enable");
  await cdp.send("Runtime.addBinding", { name: BINDING, executionContextName: WORLD });
  cdp.on("Runtime.bindingCalled", (event) => {
    if (event.name === BINDING) messages.push(JSON.parse(event.payload));
  });
  await cdp.send("Page.enable");
  await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: script, worldName: WORLD });
  await page.goto(url);
  const inWorld = async (expression) => {
    const { frameTree } = await cdp.send("Page.getFrameTree");
    const { executionContextId } = await cdp.send("Page.createIsolatedWorld", { frameId: frameTree.frame.id, worldName: WORLD });
    const answer = await cdp.send("Runtime.evaluate", { expression, contextId: executionContextId, returnByValue: true });
    if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.text);
    return answer.result.value;
  };
  const counts = () => inWorld("({ phone: CSS.highlights.get('qm-phone')?.size ?? 0, email: CSS.highlights.get('qm-email')?.size ?? 0 })");
  const underlined = (kind) => inWorld(`[...(CSS.highlights.get('qm-${kind}') ?? [])].map((r) => r.toString())`);
  // The bar and the hint as the DevTools DOM sees them through the closed shadow root.
  const ui = async () => {
    const { root } = await cdp.send("DOM.getDocument", { depth: -1, pierce: true });
    const found = { bar: null, hint: null, buttons: [] };
    const attrs = (node) => Object.fromEntries((node.attributes ?? []).reduce((pairs, v, i, all) => (i % 2 ? pairs : [...pairs, [v, all[i + 1]]]), []));
    const text = (node) => node.nodeType === 3 ? node.nodeValue : (node.children ?? []).map(text).join("");
    const walk = (node) => {
      const a = attrs(node);
      if (a.role === "toolbar") found.bar = { label: a["aria-label"], hidden: "hidden" in a, node };
      if (a.role === "note") found.hint = { hidden: "hidden" in a, text: text(node), node };
      if (node.nodeName === "BUTTON" && found.bar && !found.bar.hidden && isInside(node, found.bar.node)) found.buttons.push({ text: text(node), nodeId: node.nodeId });
      for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) walk(child);
    };
    const isInside = (node, parent) => (parent.children ?? []).some((child) => child === node || isInside(node, child));
    walk(root);
    return found;
  };
  if (options.settle) await settled(inWorld);
  const clickNode = async (nodeId) => {
    const { model } = await cdp.send("DOM.getBoxModel", { nodeId });
    const [x1, y1, , , x3, y3] = model.border;
    await page.mouse.click((x1 + x3) / 2, (y1 + y3) / 2);
  };
  return { context, page, cdp, messages, inWorld, counts, underlined, ui, clickNode, script };
}

describe("numbers script", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  test("numbers across inline markup and links are underlined; fields, code and editable text are not", async () => {
    const { context, counts, underlined } = await numbersPage(browser, SITE);
    await until(async () => (await counts()).phone === 3, "the phone underlines");
    assert.deepEqual(await counts(), { phone: 3, email: 2 });
    assert.deepEqual((await underlined("phone")).sort(), ["03 9000 1234", "03 9000 4321", "Ring the workshop"]);
    assert.deepEqual((await underlined("email")).sort(), ["Write to us", "jobs@ridgewayelectrical.com.au"]);
    await context.close();
  });

  test("a tel: link click opens the choices without leaving the page, Escape and scrolling close them", async () => {
    const { context, page, counts, ui } = await numbersPage(browser, SITE, { hintSeen: true, settle: true });
    await until(async () => (await counts()).phone === 3, "the underlines");
    await page.click("#tel");
    const shown = await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden && u; }, "the bar");
    assert.equal(shown.bar.label, "Phone number choices");
    assert.deepEqual(shown.buttons.map((b) => b.text), ["Set up call", "Text", "Save"]);
    assert.equal(page.url(), SITE);
    await page.keyboard.press("Escape");
    await until(async () => (await ui()).bar.hidden, "the bar to close on Escape");
    await page.click("#tel");
    await until(async () => !(await ui()).bar.hidden, "the bar again");
    await page.mouse.wheel(0, 2000);
    await until(async () => (await ui()).bar.hidden, "the bar to close when its number scrolls away");
    await context.close();
  });

  test("only a person's click opens the choices: the page's own clicks neither open them nor follow the link", async () => {
    const { context, page, cdp, counts, ui } = await numbersPage(browser, SITE, { hintSeen: true, settle: true });
    await until(async () => (await counts()).phone === 3, "the underlines");
    // The renderer reports a link's navigation while the click runs, before the evaluation answers.
    const requested = [];
    cdp.on("Page.frameRequestedNavigation", (event) => requested.push(event.url));
    // The click listener runs within click() and dispatchEvent(), so the bar would be up when they return.
    await page.evaluate(() => {
      for (const id of ["#tel", "#mail"]) {
        const link = document.querySelector(id);
        const box = link.getBoundingClientRect();
        link.click();
        link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX: box.x + 2, clientY: box.y + 2 }));
      }
    });
    const after = await ui();
    assert.ok(!after.bar || after.bar.hidden, "the bar opened at the page's own click");
    // Followed, a tel: link has the browser ask the desktop for a handler and then put up a dialog
    // of its own that no one sees, after which the tab takes no more clicks.
    assert.deepEqual(requested, []);
    // A click through DevTools (Input.dispatchMouseEvent) is the person's.
    await page.click("#tel");
    await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden; }, "the bar at a person's click");
    assert.equal(page.url(), SITE);
    await context.close();
  });

  test("only a person's pointer calls up the choices: the page's own pointer moves do not, so a click meant for it sends nothing", async () => {
    const url = "https://www.pointer-forgery.com.au/";
    const pages = { [url]: `<!doctype html><body style="font: 16px/1.5 sans-serif; margin: 20px">
      <p id="office">Office: <b>03 9000</b> 1234 weekdays</p><div style="height: 1200px"></div></body>` };
    const { context, page, cdp, counts, ui, inWorld, messages } = await numbersPage(browser, url, { hintSeen: true, pages, settle: true });
    await until(async () => (await counts()).phone === 1, "the underline");
    const number = await page.evaluate(() => {
      const box = document.querySelector("#office b").getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    });
    const away = { x: 1000, y: 700 };
    const callButton = async () => {
      const shown = await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden && u.buttons.length && u; }, "the bar");
      const { model } = await cdp.send("DOM.getBoxModel", { nodeId: shown.buttons.find((b) => b.text === "Set up call").nodeId });
      const [x1, y1, , , x3, y3] = model.border;
      return { x: (x1 + x3) / 2, y: (y1 + y3) / 2 };
    };
    // Where the bar comes up for the person's pointer (Input.dispatchMouseEvent) over the number.
    await page.mouse.move(number.x, number.y);
    const call = await callButton();
    await page.mouse.move(away.x, away.y);
    await until(async () => (await ui()).bar.hidden, "the bar to close once the pointer left");

    // The page's own moves over the number, then as long as a person's would take to show the
    // bar: the script's frame callback runs before the page's, and its show timer is set before
    // the page's wait begins.
    await page.evaluate(async ({ x, y }) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let i = 0; i < 5; i++) {
        document.elementFromPoint(x, y).dispatchEvent(new PointerEvent("pointermove", { bubbles: true, composed: true, clientX: x, clientY: y }));
        await frame();
      }
      await frame();
      await new Promise((resolve) => setTimeout(resolve, 300));
    }, number);
    assert.equal((await ui()).bar.hidden, true, "the page's own pointer moves called up the bar");
    // The person clicks where the bar would be: nothing is sent. A choice's message is sent while
    // the click is handled, so it would be in before the next call on the same session answers.
    await page.mouse.click(call.x, call.y);
    await inWorld("0");
    assert.deepEqual(messages, []);

    // The person's own pointer over the number, and a click on "Set up call", send the intent.
    await page.mouse.move(away.x, away.y);
    await page.mouse.move(number.x, number.y);
    const again = await callButton();
    await page.mouse.click(again.x, again.y);
    await until(() => messages.length === 1, "the intent");
    assert.deepEqual(messages, [{ kind: "intent", intent: "call", number: "+61390001234" }]);
    await context.close();
  });

  test("the pointer cursor shows over a number alone, never over the rest of the page", async () => {
    const { context, page, counts } = await numbersPage(browser, SITE, { hintSeen: true, settle: true });
    await until(async () => (await counts()).phone === 3, "the underlines");
    // Spots by the text under them: the number's bold half, its plain half in the paragraph, the
    // paragraph's word before it, and the heading.
    const spots = await page.evaluate(() => {
      const split = document.getElementById("split");
      const at = (node, from, to) => {
        const range = document.createRange();
        range.setStart(node, from);
        range.setEnd(node, to);
        const box = range.getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      };
      return { bold: at(split.querySelector("b").firstChild, 0, 7), plain: at(split.lastChild, 1, 5),
        word: at(split.firstChild, 0, 6), heading: at(document.querySelector("h1").firstChild, 0, 8) };
    });
    // What the browser shows is the computed cursor of the element under the pointer.
    const cursors = (spot) => page.evaluate(({ x, y }) => {
      const style = (element) => getComputedStyle(element).cursor;
      return { under: style(document.elementFromPoint(x, y)), root: style(document.documentElement), body: style(document.body),
        heading: style(document.querySelector("h1")), jobs: style(document.getElementById("jobs")) };
    }, spot);
    const moveTo = async (spot) => {
      await page.mouse.move(spot.x, spot.y);
      // The script's frame callback was asked for while the move was handled, so it runs first.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      return cursors(spot);
    };
    const elsewhere = { root: "auto", body: "auto", heading: "auto", jobs: "auto" };
    for (const [spot, under] of [["word", "auto"], ["bold", "pointer"], ["plain", "pointer"], ["word", "auto"], ["heading", "auto"], ["bold", "pointer"]]) {
      assert.deepEqual(await moveTo(spots[spot]), { ...elsewhere, under }, spot);
    }
    await context.close();
  });

  test("over a number in the loose text of an element around the whole page the cursor is the pointer, and the element is not restyled", async () => {
    const url = "https://www.whole-page.com.au/";
    const pages = { [url]: `<!doctype html><body style="font: 20px sans-serif; margin: 20px">
      <main id="page">Call the office on 03 9000 1234 any day. ${"<span>entry</span> ".repeat(600)}</main></body>` };
    const { context, page, cdp, counts, ui } = await numbersPage(browser, url, { hintSeen: true, pages, settle: true });
    await until(async () => (await counts()).phone === 1, "the underline");
    const spots = await page.evaluate(() => {
      const text = document.getElementById("page").firstChild;
      const at = (from, to) => {
        const range = document.createRange();
        range.setStart(text, from);
        range.setEnd(text, to);
        const box = range.getBoundingClientRect();
        return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
      };
      const start = text.data.indexOf("03 9000");
      const entry = document.querySelector("#page span").getBoundingClientRect();
      return { number: at(start + 3, start + 7), word: at(0, 4), entry: { x: Math.round(entry.x + 5), y: Math.round(entry.y + entry.height / 2) } };
    });
    // What the browser shows: the computed cursor of the node it hits at the point, inside the
    // numbers' closed shadow root too.
    const cursorAt = async ({ x, y }) => {
      const { backendNodeId } = await cdp.send("DOM.getNodeForLocation", { x, y });
      const { object } = await cdp.send("DOM.resolveNode", { backendNodeId });
      const { result } = await cdp.send("Runtime.callFunctionOn", { objectId: object.objectId, returnByValue: true,
        functionDeclaration: "function () { return getComputedStyle(this.nodeType === 1 ? this : this.parentElement).cursor; }" });
      return result.value;
    };
    const pageStyle = () => page.evaluate(() => ({ cursor: getComputedStyle(document.getElementById("page")).cursor,
      marked: document.querySelectorAll("[data-qm-number-hover]").length }));
    for (const [spot, cursor] of [["word", "auto"], ["number", "pointer"], ["word", "auto"], ["entry", "auto"], ["number", "pointer"]]) {
      await page.mouse.move(spots[spot].x, spots[spot].y);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await cursorAt(spots[spot]), cursor, spot);
      assert.deepEqual(await pageStyle(), { cursor: "auto", marked: 0 }, spot);
    }
    // The person's click on the number opens the choices, and a double click selects its text.
    await page.mouse.click(spots.number.x, spots.number.y);
    await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden; }, "the bar at the click");
    await page.mouse.move(spots.word.x, spots.word.y);
    await page.mouse.move(spots.number.x, spots.number.y);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await cursorAt(spots.number), "pointer");
    await page.mouse.dblclick(spots.number.x, spots.number.y);
    assert.equal(await page.evaluate(() => String(getSelection()).trim()), "9000");
    await context.close();
  });

  test("a choice on a mailto: link with two addresses sends the first as an intent; copy says what happened", async () => {
    const { context, page, counts, ui, clickNode, messages } = await numbersPage(browser, SITE, { hintSeen: true, settle: true });
    await until(async () => (await counts()).email === 2, "the underlines");
    await page.click("#mail");
    const shown = await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden && u; }, "the bar");
    assert.equal(shown.bar.label, "Email address choices");
    assert.deepEqual(shown.buttons.map((b) => b.text), ["Email", "Save", "Copy"]);
    await clickNode(shown.buttons[2].nodeId);
    const copied = await until(async () => { const u = await ui(); const t = u.buttons[2]?.text; return t && t !== "Copy" && t; }, "the copy answer");
    assert.ok(["Copied", "Could not copy"].includes(copied));
    await until(async () => (await ui()).bar.hidden, "the bar to close after copying", 4000);
    await page.click("#mail");
    const again = await until(async () => { const u = await ui(); return u.bar && !u.bar.hidden && u; }, "the bar");
    await clickNode(again.buttons[0].nodeId);
    await until(() => messages.length === 1, "the intent");
    assert.deepEqual(messages, [{ kind: "intent", intent: "email", email: "accounts@ridgewayelectrical.com.au" }]);
    assert.equal((await ui()).bar.hidden, true);
    await context.close();
  });

  test("content added later is underlined", async () => {
    const { context, page, counts } = await numbersPage(browser, SITE, { hintSeen: true });
    await until(async () => (await counts()).phone === 3, "the underlines");
    await page.evaluate(() => {
      const more = document.getElementById("more");
      for (let i = 0; i < 5; i++) {
        const p = document.createElement("p");
        p.innerHTML = `Branch ${i}: <span>03 9100 100${i}</span>`;
        more.append(p);
      }
    });
    await until(async () => (await counts()).phone === 8, "the added numbers", 3000);
    await page.evaluate(() => document.getElementById("more").replaceChildren());
    await until(async () => (await counts()).phone === 3, "the removed numbers' underlines to go", 3000);
    await context.close();
  });

  test("the hint shows until Got it, which tells the host", async () => {
    const { context, ui, clickNode, messages } = await numbersPage(browser, SITE);
    const shown = await until(async () => { const u = await ui(); return u.hint && !u.hint.hidden && u; }, "the hint");
    assert.match(shown.hint.text, /^Hover over an underlined number or email to see your choices\. Clicking one only opens the choices: it never dials or opens your mail app\.Got it$/);
    const gotIt = await until(async () => {
      const u = await ui();
      const find = (node) => node.nodeName === "BUTTON" ? node : (node.children ?? []).map(find).find(Boolean);
      return find(u.hint.node);
    }, "the button");
    await clickNode(gotIt.nodeId);
    await until(() => messages.length === 1, "hint-seen");
    assert.deepEqual(messages, [{ kind: "hint-seen" }]);
    assert.equal((await ui()).hint.hidden, true);
    await context.close();
  });

  test("the stop event removes everything at once; a new boot in the same document underlines again", async () => {
    const { context, page, counts, inWorld, script } = await numbersPage(browser, SITE);
    await until(async () => (await counts()).phone === 3, "the underlines");
    await page.hover("#split b");
    await until(() => page.evaluate(() => document.querySelector("#split b").hasAttribute("data-qm-number-hover")), "the pointer's mark");
    await inWorld(`document.dispatchEvent(new Event('quillmont-numbers-off-${TOKEN}'))`);
    assert.deepEqual(await counts(), { phone: 0, email: 0 });
    assert.equal(await page.evaluate(() => document.querySelector("qm-ext-ui")), null);
    assert.equal(await page.evaluate(() => document.querySelector("[data-qm-number-hover]")), null);
    await inWorld(script);
    assert.deepEqual(await counts(), { phone: 3, email: 2 });
    await context.close();
  });

  test("the underline set on the root element looks as one set on every element", async () => {
    // Numbers in the places where an underline of the page's own stops passing down to the text.
    const url = "https://www.placements.com.au/";
    const pages = { [url]: `<!doctype html><body style="font: 20px sans-serif">
      <div>Call <span>the desk</span> <b>03 9000</b> 1234 now · <em>or <a href="tel:+61390001111">03 9000 1111</a></em></div>
      <div><span style="display: inline-block"><i>03 9000 2222</i></span> <span style="float: right">ring <i>03 9000 3333</i></span></div>
      <table><tr><td><s>03 9000 4444</s></td><td>mail <u>desk@placements.com.au</u></td></tr></table>
      <div style="display: flex"><i>03 9000 5555</i></div><div style="position: relative; height: 30px"><i style="position: absolute">03 9000 6666</i></div>
      <div style="columns: 2"><p style="text-decoration: line-through">03 9000 7777</p><p style="opacity: .6">03 9000 8888</p></div></body>` };
    const { context, page, counts, inWorld } = await numbersPage(browser, url, { hintSeen: true, pages });
    await until(async () => (await counts()).phone === 9 && (await counts()).email === 1, "the underlines");
    const shot = () => page.screenshot({ clip: { x: 0, y: 0, width: 1280, height: 400 } });
    const fromRoot = await shot();
    const css = readFileSync(path.join(ROOT, "src/numbers/numbers.css"), "utf8");
    assert.match(css, /:root::highlight\(qm-phone\)/);
    await inWorld(`document.adoptedStyleSheets.at(-1).replaceSync(${JSON.stringify(css.replaceAll(":root::highlight", "::highlight"))})`);
    assert.ok(fromRoot.equals(await shot()), "the page looks different with the underline on every element");
    await context.close();
  });

  test("the product's domains and their subdomains stay untouched", async () => {
    // A host written with trailing dots is the same host to the browser.
    for (const url of ["https://www.quillmont.com/", "https://app.quillmont.com/contacts", "https://app.quillmont.com../contacts"]) {
      const pages = { [url]: "<!doctype html><p>Call 03 9000 1234 or hello@quillmont.com</p>" };
      const { context, inWorld, counts } = await numbersPage(browser, url, { pages });
      // The boot runs whole as the document is made, long before it has loaded, and one that lets
      // the page through puts its extension shim in place at once, before it waits for the body.
      assert.equal(await inWorld("globalThis.chrome?.runtime?.id ?? null"), null, url);
      assert.deepEqual(await counts(), { phone: 0, email: 0 });
      assert.equal(await inWorld("typeof globalThis.__qmNumbers"), "undefined");
      await context.close();
    }
  });
});

// A page long enough that its first scan takes many slices: 30 sections of 50 rows, each row a
// number split by bold, every tenth an address, every twenty-fifth a "tel:" link.
const SLICED_SITE = "https://www.longlist-directory.com.au/";
const rowNumber = (s, r) => `03 9${String(100 + s).padStart(3, "0")} ${String(1000 + r * 10).slice(-4)}`;
function longList() {
  const sections = [];
  for (let s = 0; s < 30; s++) {
    const rows = [];
    for (let r = 0; r < 50; r++) {
      const [head, tail] = [rowNumber(s, r).slice(0, 7), rowNumber(s, r).slice(8)];
      const extra = (r % 10 === 4 ? ` · row${s}x${r}@example.com.au` : "") + (r % 25 === 7 ? ` <a href="tel:+6139${s}${r}0000">Ring desk ${s}-${r}</a>` : "");
      rows.push(`<div class="row">Contact ${s}-${r} <span>phone</span> <b>${head}</b> ${tail} — open${extra}</div>`);
    }
    sections.push(`<section id="s${s}">${rows.join("")}</section>`);
  }
  return `<!doctype html><html lang="en-AU"><body><main>${sections.join("")}</main></body></html>`;
}

// Rows removed ahead of and behind where a scan may be, numbers changed, rows added, a row moved
// into a code block: about a dozen roots, all noted by the observer.
const MUTATE = `(() => {
  const row = (s, r) => document.querySelectorAll("#s" + s + " > .row")[r];
  for (const [s, from] of [[2, 0], [25, 10]]) for (let i = 0; i < 5; i++) row(s, from).remove();
  row(7, 3).querySelector("b").firstChild.data = "03 9777";
  row(28, 20).querySelector("b").firstChild.data = "03 9888";
  for (let i = 0; i < 3; i++) {
    const added = document.createElement("div");
    added.innerHTML = "Branch office <b>03 9666</b> 00" + i + "0 · branch" + i + "@example.com.au";
    document.getElementById("s12").append(added);
  }
  const pre = document.createElement("pre");
  document.getElementById("s29").append(pre);
  pre.append(row(29, 40));
})()`;

describe("numbers script on a long page", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  test("the scan gives the page its turn while it runs, and a page changed meanwhile ends underlined as if changed after it", async () => {
    const pages = { [SLICED_SITE]: longList() };
    const runs = {};
    let first = null;
    for (const when of ["after", "during"]) {
      const { context, inWorld, script } = await numbersPage(browser, SLICED_SITE, { hintSeen: true, pages });
      const before = await settled(inWorld);
      first ??= before;
      assert.deepEqual(before, first);
      const total = before[0].length;
      await inWorld(`document.dispatchEvent(new Event('quillmont-numbers-off-${TOKEN}'))`);
      // A new start in the same document; a task queued just before it runs while the scan goes on.
      const started = await inWorld(`(() => {
        globalThis.__seenMidScan = null;
        setTimeout(() => {
          globalThis.__seenMidScan = CSS.highlights.get("qm-phone").size;
          if (${when === "during"}) ${MUTATE};
        }, 0);
        (0, eval)(${JSON.stringify(script)});
        return CSS.highlights.get("qm-phone").size;
      })()`);
      await until(async () => (await inWorld("globalThis.__seenMidScan")) !== null, "the queued task");
      const seen = await inWorld("globalThis.__seenMidScan");
      if (when === "during") {
        assert.ok(started < total && seen < total, `the queued task ran mid-scan (${started} at the start's end, ${seen} when it ran)`);
      } else {
        assert.deepEqual(await settled(inWorld), before);
        await inWorld(MUTATE);
      }
      runs[when] = await settled(inWorld);
      await context.close();
    }
    const [phones, emails] = runs.after;
    assert.ok(first[0].length > 1500, "every row's number and the tel: links");
    assert.equal(phones.length, first[0].length - 10 - 1 + 3);
    assert.ok(phones.includes("03 9777 1030") && phones.includes("03 9888 1200") && phones.includes("03 9666 0020"));
    assert.ok(!phones.includes(rowNumber(29, 40)) && !phones.includes(rowNumber(2, 0)));
    assert.equal(emails.length, first[1].length - 2 + 3);
    assert.deepEqual(runs.during, runs.after);
  });
});

// The country guess reads the page's text in steps instead of one innerText over the whole body.
// On every fixture page, and on a page of hidden parts, line breaks, preformatted text, a table
// and rows enough for many steps, both texts give the same guess: with the page's own address,
// and with a host and language that say nothing, so that the text alone decides.
const TEXT_SITE = "https://www.example.org/text";
function textPage() {
  const rows = [];
  for (let i = 0; i < 400; i++) rows.push(`<li>Store ${i}   <span>ph</span>\n   <b>(212) 555-${String(1000 + i).slice(-4)}</b></li>`);
  return `<!doctype html><html><head><style>.gone { display: none } .unseen { visibility: hidden }</style></head><body>
    <header><h1>Bagels   across\n the   USA</h1><nav><a href="/a">A</a> | <a href="/b">B</a></nav></header>
    <p class="gone">Melbourne VIC 3000, Sydney NSW 2000, Perth WA 6000, Australia Australia Australia</p>
    <p hidden>Hobart TAS 7000, Darwin NT 0800</p><p class="unseen">Canberra ACT 2600, Brisbane QLD 4000</p>
    <script>const x = "Adelaide SA 5000";</script><noscript>Geelong VIC 3220</noscript><template>Cairns QLD 4870</template>
    <p>Head office<br>New York, NY<br><br>10001</p><pre>  Phone:   +1 212
  555 0100  </pre>
    <table><tr><td>Brooklyn NY</td><td>11201</td></tr><tr><td>Boston MA</td><td>02108</td></tr></table>
    <ul>${rows.join("")}</ul><div style="display: contents"><span>Queens, NY 11354</span></div>
    <select><option>Australia</option><option>New Zealand</option></select><textarea>Auckland 1010 New Zealand</textarea>
  </body></html>`;
}
const TEXT_PAGES = ["https://www.harbourlaw.com.au/our-team/", "https://www.ridgewayelectrical.com.au/",
  "https://www.greenleafnursery.com.au/journal/winter-pruning.html", "https://www.bluegumdental.com.au/",
  "https://www.acmeplumbing.com.au/", "https://www.thamesjoinery.co.uk/", "https://www.brooklynbagelco.com/",
  "https://www.tradefinder.com.au/plumbers/melbourne.html", "https://www.tradefinder.com.au/search/", TEXT_SITE];
const COMPARE_TEXT = `
  import { shownTextSteps } from "./src/numbers/script/shown_text.mjs";
  import { guessCountry } from "./src/page_text/country.mjs";
  import { collapse } from "./src/page_text/text.mjs";
  globalThis.__compareCountryText = () => {
    const steps = shownTextSteps(document.body, 200000);
    let step = steps.next();
    let yields = 0;
    for (; !step.done; step = steps.next()) yields++;
    const inner = String(document.body.innerText).slice(0, 200000);
    const meta = document.querySelector('meta[property="og:locale"]');
    const evidence = (text, plain) => ({ host: plain ? "example.com" : location.hostname,
      lang: plain ? "" : document.documentElement.getAttribute("lang") || "", ogLocale: !plain && meta ? meta.getAttribute("content") || "" : "",
      text, telValues: [] });
    return { yields, whole: [guessCountry(evidence(inner, false)), guessCountry(evidence(inner, true))],
      stepped: [guessCountry(evidence(step.value, false)), guessCountry(evidence(step.value, true))],
      inner: collapse(inner), walked: collapse(step.value) };
  };`;

describe("the country guess's page text", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  test("read in steps, the page's text gives the guess that innerText gives", async () => {
    const script = (await bundleSource(COMPARE_TEXT)) + "\n;globalThis.__compareCountryText()";
    for (const url of TEXT_PAGES) {
      const { context, page } = await openSite(browser, url, { pages: { [TEXT_SITE]: textPage() } });
      const answer = await runInWorld(page, script, { world: WORLD });
      await context.close();
      assert.ok(!answer.error, `${url}: ${answer.error}`);
      const { whole, stepped, inner, walked, yields } = answer.value;
      assert.deepEqual(stepped, whole, url);
      const from = [...inner].findIndex((c, i) => c !== walked[i]);
      assert.equal(walked.slice(Math.max(0, from - 40)), inner.slice(Math.max(0, from - 40)), url);
      if (url === TEXT_SITE) assert.ok(yields > 4, `the long page is read in steps (${yields})`);
    }
  });
});
