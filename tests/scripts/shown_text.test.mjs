// The page text read by walking the page (the reader's and the country guess's) against innerText
// in headless Chromium: on every fixture site and on a page made of the parts where a walk can go
// wrong, the walked text is innerText's, character for character, whole and cut at a limit.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bundleSource } from "../../tools/bundle_scripts.mjs";
import { launch, openSite, runInWorld, skip } from "./sites.mjs";

const MIXED = "https://www.example.org/mixed";
function mixedPage() {
  const rows = [];
  for (let i = 0; i < 120; i++) rows.push(`<li>Store ${i}   <span>ph</span>\n   <b>(212) 555-${String(1000 + i).slice(-4)}</b> </li>`);
  return `<!doctype html><html><head><style>
    .gone { display: none } .unseen { visibility: hidden } .seen { visibility: visible }
    .row { display: flex } .chip { display: inline-block } .loud { text-transform: uppercase }
    .title { text-transform: capitalize } .lines { white-space: pre-line } .kept { white-space: pre-wrap }
    .side { float: right }
  </style></head><body>
    <br>  <header><h1>Bagels   across\n the   <em>USA</em> </h1><nav><a href="/a">A</a> | <a href="/b">B</a></nav></header>
    <p class="gone">Melbourne VIC 3000</p><p hidden>Hobart TAS 7000</p>
    <div class="unseen">Canberra ACT 2600 <span class="seen">but this shows</span> and this not</div>
    <script>const x = "Adelaide SA 5000";</script><noscript>Geelong VIC 3220</noscript><template>Cairns QLD 4870</template>
    <p>Head office <br> New York, NY<br><br>10001 </p><pre>  Phone:   +1 212
  555 0100  </pre><pre>
first line kept</pre>
    <p>Call <code>212 555 0199</code> or <kbd>0</kbd>, <span> spaced </span> <b> out </b>text.</p>
    <table><thead><tr><th> Town </th><th>Zip</th></tr></thead>
      <tbody><tr><td>Brooklyn NY</td><td> 11201 </td><td></td></tr><tr><td>Boston MA</td><td>02108</td></tr></tbody>
      <caption>Offices</caption></table>
    <div class="row"><span>Flex one</span> <span>flex two</span></div>
    <div>before <span class="chip">  chip text  </span> after <img src="/none.png" alt=""> image</div>
    <div><img src="/none.png" alt=""> after a leading image</div>
    <h2 class="loud">shouted heading</h2><p class="title">jane o'neil-smith, head of sales</p>
    <div class="lines">  one   line
      two    line  </div><div class="kept">  kept   spaces  </div>
    <p>non&nbsp;breaking&nbsp; space and zero\u200Bwidth</p>
    <ul>${rows.join("")}</ul><div style="display: contents"><span>Queens, NY 11354</span></div>
    <select><option>Australia</option><option>New Zealand</option></select> after the list
    <textarea>Auckland 1010 New Zealand</textarea><input value="03 9000 1111">
    <details><summary>More</summary>Hidden detail 03 9000 2222</details>
    <div>floated <span class="side">to the side</span> text</div>
    <p><br></p><p>last <b>word</b>   </p>
  </body></html>`;
}

const PAGES = ["https://www.harbourlaw.com.au/our-team/", "https://www.ridgewayelectrical.com.au/",
  "https://www.greenleafnursery.com.au/journal/winter-pruning.html", "https://www.bluegumdental.com.au/",
  "https://www.acmeplumbing.com.au/", "https://www.thamesjoinery.co.uk/", "https://www.brooklynbagelco.com/",
  "https://www.tradefinder.com.au/plumbers/melbourne.html", "https://www.tradefinder.com.au/search/", MIXED];

const COMPARE = `
  import { shownText } from "./src/page_text/shown_text.mjs";
  globalThis.__compareShownText = () => {
    const roots = [document.body, document.querySelector("main,[role=main i],article")].filter(Boolean);
    const cases = [];
    for (const root of roots) {
      const inner = root.innerText;
      for (const limit of [200000, 1000, 301, 97, 12]) cases.push({ root: root.tagName, limit, inner: inner.slice(0, limit), walked: shownText(root, limit) });
    }
    return cases;
  };`;

describe("the page's text read by walking it", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  test("is innerText's on every page, whole and cut at a limit", async () => {
    const script = (await bundleSource(COMPARE)) + "\n;globalThis.__compareShownText()";
    for (const url of PAGES) {
      const { context, page } = await openSite(browser, url, { pages: { [MIXED]: mixedPage() } });
      const answer = await runInWorld(page, script);
      await context.close();
      assert.ok(!answer.error, `${url}: ${answer.error}`);
      for (const { root, limit, inner, walked } of answer.value) {
        const from = [...inner].findIndex((c, i) => c !== walked[i]);
        const at = Math.max(0, (from < 0 ? Math.min(inner.length, walked.length) : from) - 40);
        assert.equal(JSON.stringify(walked.slice(at, at + 120)), JSON.stringify(inner.slice(at, at + 120)), `${url} ${root} cut at ${limit}`);
        assert.equal(walked.length, inner.length, `${url} ${root} cut at ${limit}`);
      }
    }
  });
});
