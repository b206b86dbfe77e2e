// Draws the title bar with a few tabs into PNG files for a look by eye:
//   node tests/pages/shoot.mjs [folder]     (default: build/pages)
import { mkdirSync } from "node:fs";
import { barView, launch, openPage, skip, tab } from "./harness.mjs";

if (skip) {
  console.log(`not drawn: ${skip}`);
  process.exit(0);
}
const out = process.argv[2] || "build/pages";
mkdirSync(out, { recursive: true });
const now = Date.parse("2025-03-04T10:00:00Z");
const tabs = [
  tab(1, "Inbox", { workspace: "Acme", color: "#6366f1", section: "inbox" }),
  tab(2, "Tasks", { workspace: "Acme", color: "#6366f1", section: "tasks",
    call: { state: "live", caller: "Dana Whitfield", workspace: "Acme", since: now - 754000 } }),
  tab(3, "Growth dashboard", { workspace: "Northwind", color: "#f59e0b", section: "growth" }),
  tab(4, "MDN Web Docs", { workspace: "developer.mozilla.org", site: true }),
  tab(5, "Settings", { workspace: "Northwind", color: "#f59e0b", section: "settings" }),
];
const shots = [
  ["bar-light", {}, barView(tabs, { active: 1 })],
  ["bar-dark", {}, barView(tabs, { active: 3, dark: true, recording: now - 83000 })],
  ["bar-ringing", {}, barView([tabs[0], { ...tabs[2], call: { state: "ringing", caller: "Sam Ortiz", workspace: "", since: null } }, tabs[3]], { active: 4, notice: null })],
  ["bar-notice", { width: 1100 }, barView(tabs, { active: 4, notice: "Screenshot saved to Files" })],
  ["bar-many", {}, barView(Array.from({ length: 12 }, (_, i) => tab(i + 1, `Page ${i + 1}`, { workspace: "Acme", section: ["cms", "tasks", "inbox", "growth", "content", "operations", "auto", "data", "settings", "account", "admin", "training"][i] })), { active: 12, maximized: true })],
];
const browser = await launch();
for (const [name, opts, view] of shots) {
  const bar = await openPage(browser, "bar.html", { state: view, clock: now, scale: 2, ...opts });
  await bar.page.clock.runFor(1000);
  await bar.page.screenshot({ path: `${out}/${name}.png` });
  await bar.page.screenshot({ path: `${out}/${name}-left.png`, clip: { x: 0, y: 0, width: 680, height: 42 } });
  await bar.page.screenshot({ path: `${out}/${name}-right.png`, clip: { x: 680, y: 0, width: 680, height: 42 } });
  if (name === "bar-light") {
    await bar.page.hover(".tab:nth-child(3)");
    await bar.page.click("#plus");
    await bar.page.clock.runFor(1000);
    await bar.page.waitForTimeout(700);
    await bar.page.screenshot({ path: `${out}/bar-plus.png`, clip: { x: 0, y: 0, width: 820, height: 42 } });
  }
  console.log(`${out}/${name}.png`, bar.problems);
  await bar.close();
}
// Every tab icon, large.
const { page, close } = await openPage(browser, "bar.html", { width: 900, height: 120 });
await page.evaluate(() => {
  document.body.innerHTML = "";
  document.body.style.cssText = "display:flex;flex-wrap:wrap;gap:14px;padding:12px;background:#fff";
  const names = ["cms", "tasks", "inbox", "growth", "content", "operations", "auto", "data", "settings", "account", "admin", "training", "agency", "apps", "", "site"];
  for (const n of names) {
    const svg = window.__tabIcon(n === "site" ? { site: true } : { section: n, color: "#0f172a" });
    svg.style.width = svg.style.height = "40px";
    document.body.appendChild(svg);
  }
});
await page.screenshot({ path: `${out}/icons.png` });
await close();
await browser.close();
