// The batch report page in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, opening REPORT_DIR/index.html from file://.
//
//   node page_test.mjs REPORT_DIR SCREENSHOT.png
//
// Checks the summary counts against report.json, the status filter, the path
// search, that every image of a failed item loads, the flip between expected
// and actual, and that the page logs no error. Saves a screenshot.
// Exits 77 (skipped) when chromium or puppeteer-core is not installed.
// OVIMAR_CHROMIUM names the browser when it is not `chromium` on PATH.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const SKIP = 77;
const [reportDir, screenshot] = process.argv.slice(2);
if (!reportDir || !screenshot) {
  console.error("usage: node page_test.mjs REPORT_DIR SCREENSHOT.png");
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
  console.log("SKIPPED: no chromium on PATH (scripts/setup.sh --tests installs it, or set OVIMAR_CHROMIUM)");
  process.exit(SKIP);
}
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (error) {
  console.log("SKIPPED: puppeteer-core is not installed in tests/report (scripts/setup.sh --tests installs it)");
  process.exit(SKIP);
}

let passed = 0, failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else failed++;
  console.log((ok ? "ok      " : "FAILED  ") + what);
}

const report = JSON.parse(readFileSync(join(reportDir, "report.json"), "utf8"));
const profile = mkdtempSync(join(tmpdir(), "ovimar-chromium-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=1400,1000",
  "--hide-scrollbars"];
if (process.getuid?.() === 0) args.push("--no-sandbox");  // chromium refuses to run as root with its sandbox
args.push("about:blank");

const browser = await puppeteer.launch({ executablePath: chromium, headless: true, ignoreDefaultArgs: true, args,
  defaultViewport: { width: 1400, height: 1000 } });
try {
  const page = await browser.newPage();
  const problems = [];
  page.on("console", (msg) => { if (msg.type() === "error" || msg.type() === "warn") problems.push(msg.type() + ": " + msg.text()); });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("requestfailed", (req) => problems.push("request failed: " + req.url() + " " + req.failure()?.errorText));
  page.on("request", (req) => { if (!req.url().startsWith("file:") && !req.url().startsWith("data:")) problems.push("network request: " + req.url()); });

  await page.goto(pathToFileURL(resolve(reportDir, "index.html")).href, { waitUntil: "load" });

  // Summary counts as in report.json.
  for (const status of ["items", "passed", "failed", "new", "missing", "error"]) {
    const id = status === "items" ? "count-all" : "count-" + status;
    const shown = await page.$eval("#" + id, (e) => e.textContent);
    check(shown === String(report.totals[status]), `summary ${status}: page ${shown}, report.json ${report.totals[status]}`);
  }
  const visible = () => page.$$eval("main .item", (items) => items.map((i) => ({ status: i.dataset.status, path: i.dataset.path })));
  const all = await visible();
  check(all.length === Math.min(report.items.length, 100), `all items listed (${all.length})`);
  const rank = { error: 0, failed: 1, missing: 2, new: 3, passed: 4 };
  check(all.every((item, i) => i === 0 || rank[all[i - 1].status] <= rank[item.status]), "worst status first");

  // Each item shows its numbers.
  const numbers = await page.$$eval("main .item", (items) => items.map((i) => i.querySelector(".numbers")?.textContent || ""));
  const byPath = new Map(report.items.map((i) => [i.path, i]));
  const wrong = all.filter((shown, k) => {
    const item = byPath.get(shown.path);
    return (item.similarity !== null && !numbers[k].includes(String(item.similarity))) ||
      (item.different_pixels !== null && !numbers[k].includes(item.different_pixels.toLocaleString("en-US")));
  });
  check(wrong.length === 0, "each item shows its similarity and differing pixels" + (wrong.length ? ": not " + wrong.map((i) => i.path).join(", ") : ""));

  // The status filter.
  // The page lists 100 items at a time, with a button for the next 100.
  for (const status of ["error", "failed", "missing", "new", "passed"]) {
    await page.click(`.stat[data-status="${status}"]`);
    const items = await visible();
    const total = report.totals[status];
    check(items.length === Math.min(total, 100) && items.every((i) => i.status === status),
      `filter ${status}: ${items.length} of ${total} shown`);
    if (total > 100) {
      await page.click("main button.more");
      const more = await visible();
      check(more.length === Math.min(total, 200) && more.every((i) => i.status === status),
        `filter ${status}, one page more: ${more.length} shown`);
    }
  }
  await page.click('.stat[data-status="all"]');
  check((await visible()).length === all.length, "filter all shows everything again");

  // The path search: an awkward name narrows the list to the items that hold it.
  const target = report.items.find((i) => /[<&"]/.test(i.path)) || report.items[0];
  const needle = target.path.slice(Math.max(0, target.path.length - 14));
  await page.type("#search", needle);
  const found = await visible();
  const expected = report.items.filter((i) => i.path.toLowerCase().includes(needle.toLowerCase())).length;
  check(found.length === expected && found.some((i) => i.path === target.path) && found.length < all.length,
    `search ${JSON.stringify(needle)}: ${found.length} shown`);
  await page.$eval("#search", (e) => { e.value = ""; e.dispatchEvent(new Event("input")); });
  check((await visible()).length === all.length, "clearing the search shows everything again");

  // Every image of every failed item loads (they load lazily: bring each into view).
  const loaded = async (handle) => {
    await handle.evaluate((img) => img.scrollIntoView({ block: "center" }));
    await page.waitForFunction((img) => img.complete, { timeout: 10000 }, handle).catch(() => {});
    return handle.evaluate((img) => img.naturalWidth);
  };
  const failedItems = report.items.filter((i) => i.status === "failed");
  let images = 0, broken = [];
  for (const handle of await page.$$('.item[data-status="failed"] .side img')) {
    images++;
    if ((await loaded(handle)) <= 0) broken.push(await handle.evaluate((img) => img.getAttribute("src")));
  }
  const want = failedItems.reduce((n, i) => n + (i.expected_image ? 1 : 0) + (i.actual_image ? 1 : 0) + (i.diff_image ? 1 : 0), 0);
  check(images === want, `failed items show ${images} images, report.json has ${want}`);
  check(broken.length === 0, "every image of a failed item loaded" + (broken.length ? ": broken " + broken.join(", ") : ""));

  // Flip between expected and actual in place, on every failed item with both.
  let flips = 0;
  for (const card of await page.$$('.item[data-status="failed"]')) {
    const flipButton = await card.$('.modes button[data-mode="flip"]');
    if (!flipButton) continue;
    await flipButton.click();
    const img = await card.$(".flip-img");
    const before = await img.evaluate((e) => ({ showing: e.dataset.showing, src: e.getAttribute("src") }));
    const expectedSrc = await card.$eval(".side figure.expected img", (e) => e.getAttribute("src"));
    const actualSrc = await card.$eval(".side figure.actual img", (e) => e.getAttribute("src"));
    const firstWidth = await loaded(img);
    await card.$eval(".flip button.toggle", (b) => b.click());
    const after = await img.evaluate((e) => ({ showing: e.dataset.showing, src: e.getAttribute("src") }));
    const secondWidth = await loaded(img);
    await img.click();  // a click on the image flips back
    const back = await img.evaluate((e) => e.dataset.showing);
    const sideHidden = await card.$eval(".side", (e) => e.hidden);
    if (before.showing === "expected" && before.src === expectedSrc && after.showing === "actual" &&
        after.src === actualSrc && back === "expected" && firstWidth > 0 && secondWidth > 0 && sideHidden) flips++;
    else console.log("  flip went wrong on", await card.evaluate((c) => c.dataset.path), before, after, back);
    await card.$eval('.modes button[data-mode="side"]', (b) => b.click());
  }
  const flippable = failedItems.filter((i) => i.expected_image && i.actual_image).length;
  check(flippable > 0 && flips === flippable, `flip between expected and actual works on ${flips} of ${flippable} items`);

  // The slider shows both images, split where the range says.
  const slider = await page.$('.item[data-status="failed"] .modes button[data-mode="slider"]');
  if (slider) {
    await slider.click();
    const clip = await page.$eval('.item[data-status="failed"] .slider img.over', (e) => e.style.clipPath);
    check(clip === "inset(0px 0px 0px 50%)" || clip === "inset(0 0 0 50%)", `slider splits the images (${clip})`);
    await page.$eval('.item[data-status="failed"] .modes button[data-mode="side"]', (b) => b.click());
  }

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log("screenshot: " + screenshot);
  check(problems.length === 0, "no console errors" + (problems.length ? ":\n  " + problems.join("\n  ") : ""));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
