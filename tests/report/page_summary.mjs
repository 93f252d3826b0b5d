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
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const SKIP = 77;
const dirs = process.argv.slice(2);
if (dirs.length === 0) {
  console.error("usage: node page_summary.mjs REPORT_DIR...");
  process.exit(2);
}

function findChromium() {
  if (process.env.OVIMAR_CHROMIUM) return process.env.OVIMAR_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  return null;
}

const chromium = findChromium();
if (!chromium) {
  console.error("SKIPPED: no chromium on PATH (scripts/setup.sh --tests installs it, or set OVIMAR_CHROMIUM)");
  process.exit(SKIP);
}
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (error) {
  console.error("SKIPPED: puppeteer-core is not installed in tests/report (scripts/setup.sh --tests installs it)");
  process.exit(SKIP);
}

const profile = mkdtempSync(join(tmpdir(), "ovimar-chromium-"));
const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "about:blank"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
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
      for (const b of document.querySelectorAll(".stat")) counts[b.dataset.status] = Number(b.querySelector(".count").textContent);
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
