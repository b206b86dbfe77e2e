// The address bar: the short form of the address and the lock, editing (full address while the
// field has the focus, a push never overwrites what is typed, Escape, Enter), its buttons and keys,
// and the roles and names assistive technology reads.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { barView, launch, openPage, skip } from "./harness.mjs";

const siteView = (url, more = {}) => barView([], { site: true, url, ...more });

describe("address bar", { skip, timeout: 300000 }, () => {
  let browser, nav;
  before(async () => {
    browser = await launch();
    nav = await openPage(browser, "nav.html", { state: siteView("https://example.com/"), height: 40 });
    await nav.page.waitForFunction(() => document.getElementById("url").value === "example.com");
  });
  after(async () => { await nav?.close(); await browser?.close(); });
  beforeEach(async () => {
    await nav.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await nav.calls();
  });

  const field = () => nav.page.$eval("#url", (e) => e.value);
  const lock = () => nav.page.$eval("#lock", (e) => ({ secure: e.dataset.secure, title: e.title, icon: e.firstChild.dataset.icon }));

  test("short form and lock", async () => {
    const cases = [
      // [address, field shows, secure]
      ["https://example.com/", "example.com", "true"],
      ["http://example.com:8080/a/b/?q=1#top", "example.com:8080/a/b/?q=1#top", "false"],
      ["http://example.com/a/", "example.com/a", "false"],
      ["https://user:secret@example.com/x", "example.com/x", "true"],
      ["not an address", "not an address", "false"],
      ["", "", "false"],
    ];
    for (const [url, shown, secure] of cases) {
      await nav.render(siteView(url));
      assert.equal(await field(), shown, url);
      const l = await lock();
      assert.equal(l.secure, secure, url);
      assert.equal(l.title, secure === "true" ? "Secure connection" : "This site is not secure", url);
      assert.equal(l.icon, secure === "true" ? "lock" : "warning", url);
    }
  });

  test("editing shows the full address, keeps what is typed and sends the trimmed text", async () => {
    const url = "https://example.com/path?x=1";
    await nav.render(siteView(url));
    await nav.page.focus("#url");
    assert.equal(await field(), url);
    await nav.page.waitForFunction(() => {
      const f = document.getElementById("url");
      return f.selectionStart === 0 && f.selectionEnd === f.value.length;
    });
    await nav.page.fill("#url", "typed so far");
    await nav.render(siteView("https://other.example/"));
    assert.equal(await field(), "typed so far", "a push while typing overwrites nothing");
    await nav.page.keyboard.press("Escape");
    assert.equal(await field(), "https://other.example/");
    assert.equal(await nav.page.evaluate(() => document.activeElement.id), "url", "Escape keeps the focus");

    await nav.page.fill("#url", "   ");
    await nav.page.keyboard.press("Enter");
    assert.deepEqual(await nav.calls(), [], "only spaces send nothing");

    await nav.page.fill("#url", "  hello world  ");
    await nav.page.keyboard.press("Enter");
    assert.deepEqual(await nav.calls(), [{ kind: "go", text: "hello world" }]);
    assert.notEqual(await nav.page.evaluate(() => document.activeElement.id), "url");
    assert.equal(await field(), "other.example", "the short form is back once the field lets go");
  });

  test("buttons and keys", async () => {
    await nav.render(siteView("https://example.com/", { side: false }));
    await nav.page.click("#copy");
    await nav.page.click("#side");
    assert.deepEqual(await nav.calls(), [{ kind: "copyLink" }, { kind: "side", open: true }]);
    const side = () => nav.page.$eval("#side", (e) => ({ pressed: e.getAttribute("aria-pressed"), title: e.title, on: e.classList.contains("on") }));
    assert.deepEqual(await side(), { pressed: "false", title: "Show the Quillmont sidebar", on: false });
    await nav.render(siteView("https://example.com/", { side: true }));
    assert.deepEqual(await side(), { pressed: "true", title: "Hide the Quillmont sidebar", on: true });
    await nav.page.click("#side");
    assert.deepEqual(await nav.calls(), [{ kind: "side", open: false }]);

    await nav.page.keyboard.press("Alt+ArrowLeft");
    await nav.page.keyboard.press("Alt+ArrowRight");
    assert.deepEqual(await nav.calls(), [{ kind: "key", key: "back" }, { kind: "key", key: "forward" }]);

    await nav.render(siteView("https://example.com/", { loading: true }));
    assert.equal(await nav.page.$eval("#form", (e) => e.classList.contains("loading")), true);
    await nav.render(siteView("https://example.com/", { loading: false }));
    assert.equal(await nav.page.$eval("#form", (e) => e.classList.contains("loading")), false);
  });

  test("the context menu opens on the field only", async () => {
    const prevented = (sel) => nav.page.$eval(sel, (e) => !e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    assert.equal(await prevented("#url"), false);
    assert.equal(await prevented("#copy"), true);
    assert.equal(await prevented(".navbar"), true);
  });

  test("roles and names", async () => {
    const p = nav.page;
    assert.equal(await p.title(), "Address");
    assert.equal(await p.getByRole("textbox", { name: "Address" }).getAttribute("placeholder"), "Type an address or search the web");
    assert.equal(await p.getByRole("textbox", { name: "Address" }).getAttribute("spellcheck"), "false");
    assert.equal(await p.getByRole("button", { name: "Copy link" }).count(), 1);
    assert.equal(await p.getByRole("button", { name: "Quillmont sidebar" }).count(), 1);
    assert.equal(await p.$eval("#lock", (e) => e.getAttribute("aria-hidden")), "true");
    assert.equal(await p.$eval(".sep", (e) => e.getAttribute("aria-hidden")), "true");
    assert.deepEqual(nav.problems, []);
  });
});

describe("address bar with a failing bridge", { skip, timeout: 120000 }, () => {
  test("a failed call is swallowed", async () => {
    const browser = await launch();
    try {
      const nav = await openPage(browser, "nav.html", { fail: true, height: 40 });
      await nav.page.click("#copy");
      await nav.page.fill("#url", "example.com");
      await nav.page.keyboard.press("Enter");
      assert.deepEqual(nav.problems, []);
      await nav.close();
    } finally {
      await browser.close();
    }
  });
});
