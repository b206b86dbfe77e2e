// The opening page's word mark, drawn in real headless Chromium.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch, openPage, skip } from "./harness.mjs";

describe("opening page", { skip, timeout: 120000 }, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  test("the word mark is wide, 200 px across, with the teal mark and the word in the text colour", async () => {
    const opening = await openPage(browser, "index.html", { width: 800, height: 600 });
    const p = opening.page;
    await p.waitForFunction(() => document.querySelector(".logo").complete);
    const shown = await p.$eval(".logo", (img) => {
      const r = img.getBoundingClientRect();
      return { alt: img.alt, width: r.width, ratio: r.width / r.height, natural: img.naturalWidth / img.naturalHeight };
    });
    assert.equal(shown.alt, "Quillmont");
    assert.equal(shown.width, 200);
    assert.ok(shown.ratio > 4 && shown.ratio < 5, `about 4.5 : 1, not ${shown.ratio}`);
    assert.ok(Math.abs(shown.natural - shown.ratio) < 0.05, "drawn at its own proportions");

    // Inline, the drawing takes the colour of the text around it for part of itself and keeps
    // its teal for the rest; the mark stands at the left, the word to its right.
    const look = await p.evaluate(async () => {
      const svgText = await (await fetch("logo.svg")).text();
      const holder = document.createElement("div");
      holder.style.color = "rgb(200, 10, 20)";
      holder.style.width = "450px";
      holder.innerHTML = svgText;
      document.body.appendChild(holder);
      const svg = holder.querySelector("svg");
      svg.style.width = "450px";
      svg.style.height = "auto";
      const box = svg.getBoundingClientRect();
      const painted = [...svg.querySelectorAll("path, rect, circle, ellipse, polygon, text")].map((e) => {
        const r = e.getBoundingClientRect();
        return { fill: getComputedStyle(e).fill, mid: (r.left + r.width / 2 - box.left) / box.width };
      });
      holder.remove();
      return { painted, scripts: svg.querySelectorAll("script").length };
    });
    assert.equal(look.scripts, 0);
    const inText = look.painted.filter((e) => e.fill === "rgb(200, 10, 20)");
    assert.ok(inText.length > 0, "part of it is in the current text colour");
    assert.ok(inText.every((e) => e.mid > 0.25), "the word stands right of the mark");
    assert.ok(look.painted.some((e) => e.fill !== "rgb(200, 10, 20)" && e.mid < 0.25), "the mark is drawn in its own colours");

    // As the page shows it: teal in the mark's square at the left, text-coloured ink in the word.
    const pixels = await p.evaluate(() => {
      const img = document.querySelector(".logo");
      const canvas = document.createElement("canvas");
      canvas.width = 200;
      canvas.height = Math.round(200 * img.naturalHeight / img.naturalWidth);
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0, canvas.width, canvas.height);
      const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let teal = 0, ink = 0;
      for (let y = 0; y < canvas.height; ++y) {
        for (let x = 0; x < canvas.width; ++x) {
          const i = (y * canvas.width + x) * 4;
          const [r, gr, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
          if (a < 250) continue;
          if (x < 50 && gr > 140 && b > 150 && r < 90) ++teal;
          if (x > 50 && r < 40 && gr < 40 && b < 60) ++ink;
        }
      }
      return { teal, ink };
    });
    assert.ok(pixels.teal > 100, `teal in the mark (${pixels.teal} pixels)`);
    assert.ok(pixels.ink > 300, `the word is drawn (${pixels.ink} pixels)`);
    assert.deepEqual(opening.problems, []);
    await opening.close();
  });
});
