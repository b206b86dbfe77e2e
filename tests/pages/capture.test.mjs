// The capture window's page on its own: the pieces drawn one below the other, the hint, choosing
// an area with the mouse, the output (PNG for Copy and Save, the JPEG fall-back for Files), the
// keys, the mode buttons and the error texts, against a stub of the three capture commands.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch, openPage, skip } from "./harness.mjs";

const FILES_LIMIT = 9961472;
const CUT = ". The page is very long, so it stops after the first part.";

// Opens capture.html, then answers its commands from `shot`: pieces given as [width, height,
// colour] are drawn as PNGs in the page, "noise" pieces are random pixels. capture_out answers
// `answer` (or rejects with `reject`); every call is kept with the bytes it sent.
async function capturePage(browser, shot, { answer = "", reject = null } = {}) {
  const opened = await openPage(browser, "capture.html", { width: 1100, height: 780 });
  await opened.page.evaluate(async ({ shot, answer, reject }) => {
    const pieces = [];
    for (const [width, height, colour] of shot.pieces) {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      if (colour === "noise") {
        const image = context.createImageData(width, height);
        for (let i = 0; i < image.data.length; i++) image.data[i] = i % 4 === 3 ? 255 : Math.random() * 256;
        context.putImageData(image, 0, 0);
      } else {
        context.fillStyle = colour;
        context.fillRect(0, 0, width, height);
      }
      pieces.push(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    }
    window.__sent = [];
    window.__QM_INVOKE__ = (name, args, options) => {
      if (args instanceof Uint8Array) {
        window.__sent.push({ name, size: args.length, head: Array.from(args.slice(0, 24)), headers: options && options.headers });
      } else {
        window.__sent.push({ name, args: JSON.parse(JSON.stringify(args)) });
      }
      if (name === "capture" && args.action.kind === "info") return Promise.resolve(shot.info);
      if (name === "capture_piece") return Promise.resolve(pieces[args.index].slice(0));
      if (name === "capture_out") return reject ? Promise.reject(reject === "error" ? new Error("Could not save it: no room") : reject) : Promise.resolve(answer);
      return Promise.resolve(null);
    };
    await window.__capture.load();
  }, { shot, answer, reject });
  const page = opened.page;
  return {
    ...opened,
    status: () => page.$eval("#status", (e) => e.textContent),
    // The calls since the last look.
    sent: () => page.evaluate(() => window.__sent.splice(0)),
    pixel: (x, y) => page.evaluate(([x, y]) => Array.from(document.getElementById("picture").getContext("2d").getImageData(x, y, 1, 1).data), [x, y]),
    canvasBox: () => page.$eval("#picture", (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, width: e.width, height: e.height }; }),
  };
}

const info = (more = {}) => ({ mode: "visible", pieces: 2, page: "Tall page", cut: false, ...more });
const twoPieces = { info: info(), pieces: [[300, 200, "rgb(220, 20, 20)"], [260, 100, "rgb(20, 40, 200)"]] };

// Width and height from a PNG's header bytes.
const pngSize = (head) => {
  assert.deepEqual(head.slice(0, 8), [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "a PNG");
  const be32 = (at) => ((head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]) >>> 0;
  return [be32(16), be32(20)];
};

describe("capture page", { skip, timeout: 300000 }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  test("the pieces are fetched in order and drawn one below the other; the hint gives the size", async () => {
    const capture = await capturePage(browser, twoPieces);
    assert.deepEqual((await capture.sent()).map((c) => c.args), [{ action: { kind: "info" } }, { index: 0 }, { index: 1 }]);
    assert.deepEqual(await capture.canvasBox().then((b) => [b.width, b.height]), [300, 300]);
    assert.deepEqual(await capture.pixel(10, 10), [220, 20, 20, 255]);
    assert.deepEqual(await capture.pixel(10, 250), [20, 40, 200, 255]);
    assert.deepEqual((await capture.pixel(280, 250))[3], 0, "right of the narrower piece stays empty");
    assert.equal(await capture.status(), "300 x 300");
    assert.equal(await capture.page.$eval("#overlay", (e) => e.hidden), true);
    assert.equal(await capture.page.$eval('[data-mode="visible"]', (e) => e.getAttribute("aria-checked")), "true");
    // A cut page says so after the size.
    const cut = await capturePage(browser, { ...twoPieces, info: info({ cut: true }) });
    assert.equal(await cut.status(), "300 x 300" + CUT);
    assert.deepEqual([...capture.problems, ...cut.problems], []);
    await capture.close();
    await cut.close();
  });

  test("an area dragged with the mouse is copied as a PNG of its size; Escape drops it, then closes", async () => {
    const capture = await capturePage(browser, twoPieces, { answer: "Copied." });
    await capture.sent();
    await capture.page.click('[data-mode="region"]');
    assert.equal(await capture.status(), "Drag over the part you want.");
    assert.deepEqual(await capture.sent(), [], "choosing an area needs no new picture");
    await capture.page.keyboard.press("Control+c");
    assert.equal(await capture.status(), "Drag over the part you want first.");
    assert.deepEqual(await capture.sent(), []);

    const box = await capture.canvasBox();
    await capture.page.mouse.move(box.x + 20, box.y + 30);
    await capture.page.mouse.down();
    await capture.page.mouse.move(box.x + 100, box.y + 90, { steps: 4 });
    await capture.page.mouse.move(box.x + 140, box.y + 130, { steps: 4 });
    await capture.page.mouse.up();
    assert.equal(await capture.status(), "120 x 100");
    assert.equal(await capture.page.$eval("#box", (e) => e.hidden), false);

    await capture.page.click("#copy");
    await capture.page.waitForFunction(() => document.getElementById("status").textContent === "Copied.");
    const [out] = await capture.sent();
    assert.equal(out.name, "capture_out");
    assert.deepEqual(out.headers, { "x-qm-action": "copy", "x-qm-type": "image/png" });
    assert.deepEqual(pngSize(out.head), [120, 100]);

    // A drag of less than 4 pixels chooses nothing.
    await capture.page.mouse.move(box.x + 50, box.y + 50);
    await capture.page.mouse.down();
    await capture.page.mouse.move(box.x + 52, box.y + 80);
    await capture.page.mouse.up();
    assert.equal(await capture.status(), "Drag over the part you want.");

    await capture.page.mouse.move(box.x + 10, box.y + 10);
    await capture.page.mouse.down();
    await capture.page.mouse.move(box.x + 60, box.y + 60, { steps: 3 });
    await capture.page.mouse.up();
    await capture.page.keyboard.press("Escape");
    assert.equal(await capture.status(), "Drag over the part you want.");
    assert.deepEqual(await capture.sent(), []);
    await capture.page.keyboard.press("Escape");
    assert.deepEqual((await capture.sent()).map((c) => c.args), [{ action: { kind: "close" } }]);
    assert.deepEqual(capture.problems, []);
    await capture.close();
  });

  test("Save sends the whole picture as a PNG and shows the answer; a cancelled save shows the hint again", async () => {
    const saved = await capturePage(browser, twoPieces, { answer: "Saved as Tall page.png" });
    await saved.sent();
    await saved.page.keyboard.press("Control+s");
    await saved.page.waitForFunction(() => document.getElementById("status").textContent === "Saved as Tall page.png");
    const [out] = await saved.sent();
    assert.deepEqual(out.headers, { "x-qm-action": "save", "x-qm-type": "image/png" });
    assert.deepEqual(pngSize(out.head), [300, 300]);
    await saved.close();

    const cancelled = await capturePage(browser, twoPieces, { answer: "" });
    await cancelled.page.click("#save");
    await cancelled.page.waitForFunction(() => window.__sent.some((c) => c.name === "capture_out"));
    await cancelled.page.waitForFunction(() => !document.getElementById("save").disabled);
    assert.equal(await cancelled.status(), "300 x 300");
    await cancelled.close();
  });

  test("Save to Files sends a small picture as PNG, a large one as a JPEG under the limit, then closes", async () => {
    const small = await capturePage(browser, twoPieces);
    await small.sent();
    await small.page.click("#files");
    await small.page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Saving to Files"));
    assert.equal(await small.status(), "Saving to Files. The link is copied when it is done.");
    const [png] = await small.sent();
    assert.deepEqual(png.headers, { "x-qm-action": "files", "x-qm-type": "image/png" });
    // 1,200 ms later the window is asked to close.
    await small.page.waitForFunction(() => window.__sent.some((c) => c.name === "capture" && c.args.action.kind === "close"), null, { timeout: 10000 });
    await small.close();

    // Noise does not compress: about 4 bytes a pixel as PNG, far past the limit.
    const large = await capturePage(browser, { info: info({ pieces: 1 }), pieces: [[2400, 1600, "noise"]] });
    await large.sent();
    await large.page.click("#files");
    await large.page.waitForFunction(() => window.__sent.some((c) => c.name === "capture_out"), null, { timeout: 60000 });
    const [jpeg] = (await large.sent()).filter((c) => c.name === "capture_out");
    assert.deepEqual(jpeg.headers, { "x-qm-action": "files", "x-qm-type": "image/jpeg" });
    assert.deepEqual(jpeg.head.slice(0, 3), [0xff, 0xd8, 0xff], "a JPEG");
    assert.ok(jpeg.size <= FILES_LIMIT, `${jpeg.size} bytes fit under the limit`);
    assert.deepEqual(large.problems, []);
    await large.close();
  });

  test("a failed output shows its message, else its text; the buttons come back", async () => {
    for (const [reject, shown] of [["error", "Could not save it: no room"], ["not allowed", "not allowed"]]) {
      const capture = await capturePage(browser, twoPieces, { reject });
      await capture.page.click("#copy");
      await capture.page.waitForFunction((text) => document.getElementById("status").textContent === text, shown);
      assert.equal(await capture.page.$eval("#copy", (e) => e.disabled), false);
      await capture.close();
    }
  });

  test("the mode buttons: full page and visible area from visible ask for a new picture; the names are the page's", async () => {
    const capture = await capturePage(browser, twoPieces);
    await capture.sent();
    await capture.page.click('[data-mode="full"]');
    assert.deepEqual((await capture.sent()).map((c) => c.args), [{ action: { kind: "retake", mode: "full" } }]);
    assert.equal(await capture.page.$eval("#overlay", (e) => e.hidden), false, "the overlay waits for the new picture");
    assert.equal(await capture.page.$eval("#overlay", (e) => e.textContent.trim()), "Taking the picture");
    await capture.page.click('[data-mode="visible"]');
    assert.deepEqual((await capture.sent()).map((c) => c.args), [{ action: { kind: "retake", mode: "visible" } }]);

    assert.equal(await capture.page.$eval('[role="radiogroup"]', (e) => e.getAttribute("aria-label")), "What to capture");
    assert.deepEqual(await capture.page.$eval("#close", (e) => [e.title, e.getAttribute("aria-label")]), ["Close (Esc)", "Close"]);
    assert.deepEqual(await capture.page.$$eval(".out", (all) => all.map((e) => [e.textContent, e.title])),
      [["Copy", "Copy (Ctrl+C)"], ["Save", "Save (Ctrl+S)"], ["Save to Files", ""]]);
    await capture.page.click("#close");
    assert.deepEqual((await capture.sent()).map((c) => c.args), [{ action: { kind: "close" } }]);
    await capture.close();
  });
});
