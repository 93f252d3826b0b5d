// What the report page says, read in Debian's chromium (headless, driven by
// puppeteer-core) for several report folders in one browser run:
//
//   node page_summary.mjs REPORT_DIR...
//
// Prints one JSON object: for each REPORT_DIR, the verdict shown, the count
// on each status button, and the statuses of the items the page lists
// (every item, reached by scrolling its list). Exits 77 (skipped)
// when chromium or puppeteer-core is not installed; OVIMAR_CHROMIUM names
// the browser when it is not `chromium` on PATH.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { browserTools, chromiumArgs } from "./browser.mjs";

const dirs = process.argv.slice(2);
if (dirs.length === 0) {
  console.error("usage: node page_summary.mjs REPORT_DIR...");
  process.exit(2);
}

const { chromium, puppeteer } = await browserTools();

const profile = mkdtempSync(join(tmpdir(), "ovimar-chromium-"));
const args = chromiumArgs(profile);
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, ignoreDefaultArgs: true, args,
  defaultViewport: { width: 1200, height: 900 } });
const out = {};
try {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  for (const dir of dirs) {
    problems.length = 0;
    await page.goto(pathToFileURL(resolve(dir, "index.html")).href, { waitUntil: "load" });
    // The list draws the rows in view: scroll from top to bottom for them all.
    out[dir] = await page.evaluate(async () => {
      const counts = {};
      // (The "to review" button is a filter of its own, not a status.)
      for (const b of document.querySelectorAll(".stat")) if (b.dataset.status !== "review") counts[b.dataset.status] = Number(b.querySelector(".count").textContent.replace(/,/g, ""));
      // The list opens on the items to review: show them all.
      document.querySelector('.stat[data-status="all"]').click();
      const listed = {};
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      window.scrollTo(0, 0);
      for (;;) {
        await frame();
        for (const row of document.querySelectorAll("#list .row")) listed[row.dataset.path] = row.dataset.status;
        if (window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1) break;
        window.scrollBy(0, window.innerHeight * 0.8);
      }
      return { verdict: document.getElementById("verdict").textContent, counts, listed };
    });
    out[dir].errors = problems.slice();
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(out));
