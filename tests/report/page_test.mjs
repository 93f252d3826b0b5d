// The batch report page in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, opening REPORT_DIR/index.html from file://.
//
//   node page_test.mjs [--marks] REPORT_DIR SCREENSHOT.png
//
// Checks the verdict and the summary counts against report.json, the status
// filter, the path search, that every image of a failed item loads, the flip
// between expected and actual, accepted items shown as accepted (not as
// failures), the boxes around the regions of differing pixels and the
// outlines of masked areas (where the images are, at their displayed scale),
// that axe-core finds no WCAG 2.1 A/AA violation, and that the page logs no
// error. Saves a screenshot. With --marks the
// report must hold an accepted item, a failed item with regions and one with
// masks (the fixture's report does).
// Exits 77 (skipped) when chromium or puppeteer-core is not installed.
// OVIMAR_CHROMIUM names the browser when it is not `chromium` on PATH.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const SKIP = 77;
const argv = process.argv.slice(2);
const needMarks = argv[0] === "--marks";
if (needMarks) argv.shift();
const [reportDir, screenshot] = argv;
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

let axePath;
try {
  axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
} catch (error) {
  console.log("SKIPPED: axe-core is not installed in tests/report (scripts/setup.sh --tests installs it)");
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

  // The verdict and the summary counts as in report.json.
  const verdict = await page.$eval("#verdict", (e) => e.textContent);
  check(verdict === (report.ok ? "passed" : "failed"), `verdict ${verdict}, report.json ok ${report.ok}`);
  for (const status of ["items", "passed", "failed", "new", "missing", "error", "accepted"]) {
    const id = status === "items" ? "count-all" : "count-" + status;
    const shown = await page.$eval("#" + id, (e) => e.textContent);
    const want = String(report.totals[status] ?? 0);
    check(shown === want, `summary ${status}: page ${shown}, report.json ${want}`);
  }
  const visible = () => page.$$eval("main .item", (items) => items.map((i) => ({ status: i.dataset.status, path: i.dataset.path })));
  const all = await visible();
  check(all.length === Math.min(report.items.length, 100), `all items listed (${all.length})`);
  const rank = { error: 0, failed: 1, missing: 2, new: 3, accepted: 4, passed: 5 };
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
  for (const status of ["error", "failed", "missing", "new", "accepted", "passed"]) {
    await page.click(`.stat[data-status="${status}"]`);
    const items = await visible();
    const total = report.totals[status] ?? 0;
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
  const failedItems = report.items.filter((i) => i.status === "failed" && !i.accepted);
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

  // Accepted items: shown as accepted, counted apart, with no failure list
  // of their own; the failed filter leaves them out.
  const accepted = report.items.filter((i) => i.accepted && i.status !== "error");
  if (needMarks) check(accepted.length > 0, "the report has accepted items");
  for (const item of accepted) {
    const shown = await page.$$eval("main .item", (cards, path) => {
      const c = cards.find((x) => x.dataset.path === path);
      return c && { status: c.dataset.status, measured: c.dataset.measured, badge: c.querySelector(".badge").textContent,
        reasons: c.querySelectorAll(".reasons:not(.accepted-reasons)").length,
        images: [...c.querySelectorAll(".side img")].length };
    }, item.path);
    check(shown && shown.status === "accepted" && shown.badge === "accepted" && shown.measured === item.status && shown.reasons === 0 &&
      shown.images === [item.expected_image, item.actual_image, item.diff_image].filter(Boolean).length,
      `accepted item ${item.path} shows as accepted (${JSON.stringify(shown)})`);
  }
  await page.click('.stat[data-status="failed"]');
  const failedShown = await visible();
  check(failedShown.every((i) => !byPath.get(i.path).accepted), "the failed filter shows no accepted item");
  await page.click('.stat[data-status="all"]');

  // Region boxes and mask outlines over the images, where the canvas's
  // pixels are shown: a rectangle's screen place is the image's place plus
  // its canvas coordinates times the displayed scale.
  const marked = report.items.filter((i) => (i.regions?.length || i.masks?.length) && (i.expected_image || i.actual_image));
  if (needMarks) {
    check(marked.some((i) => i.status === "failed" && !i.accepted && i.regions?.length), "the report has a failed item with regions");
    check(marked.some((i) => i.masks?.length), "the report has an item with masks");
  }
  let boxesOk = 0;
  for (const item of marked) {
    await page.$$eval("main .item", (cards, path) => cards.find((x) => x.dataset.path === path)?.scrollIntoView({ block: "center" }), item.path);
    const figures = await page.$$eval("main .item", async (cards, path) => {
      const c = cards.find((x) => x.dataset.path === path);
      const out = [];
      for (const fig of c.querySelectorAll(".side figure")) {
        const img = fig.querySelector("img");
        if (!img) continue;
        if (!img.complete || !img.naturalWidth) await new Promise((done) => { img.addEventListener("load", done, { once: true }); setTimeout(done, 5000); });
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const svg = fig.querySelector("svg.marks");
        const box = img.getBoundingClientRect();
        const rect = (r) => { const b = r.getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width, h: b.height,
          x0: +r.getAttribute("x"), y0: +r.getAttribute("y"), w0: +r.getAttribute("width"), h0: +r.getAttribute("height"),
          fill: getComputedStyle(r).fill, dash: getComputedStyle(r).strokeDasharray }; };
        out.push({ which: fig.className, natural: [img.naturalWidth, img.naturalHeight], img: { x: box.x, y: box.y, w: box.width, h: box.height },
          canvas: svg?.dataset.canvas || null, regions: svg ? [...svg.querySelectorAll("rect.region")].map(rect) : [],
          masks: svg ? [...svg.querySelectorAll("rect.mask")].map(rect) : [] });
      }
      return out;
    }, item.path);
    const problems = [];
    const withMarks = figures.filter((f) => f.canvas);
    if (!withMarks.some((f) => f.which === "diff") && item.diff_image) problems.push("no marks on the difference image");
    for (const f of withMarks) {
      if (f.regions.length !== (item.regions?.length || 0)) problems.push(`${f.which}: ${f.regions.length} boxes, ${item.regions?.length || 0} regions`);
      if (f.masks.length !== (item.masks?.length || 0)) problems.push(`${f.which}: ${f.masks.length} outlines, ${item.masks?.length || 0} masks`);
      const [cw, ch] = f.canvas.split("x").map(Number);
      const sx = f.img.w / cw, sy = f.img.h / ch;
      const placed = (r) => Math.abs(r.x - (f.img.x + r.x0 * sx)) < 1.5 && Math.abs(r.y - (f.img.y + r.y0 * sy)) < 1.5 &&
        Math.abs(r.w - r.w0 * sx) < 1.5 && Math.abs(r.h - r.h0 * sy) < 1.5;
      (item.regions || []).forEach((want, k) => {
        const r = f.regions[k];
        if (!r) return;
        // Drawn around the region's pixels (a little larger, so one pixel shows).
        if (!(r.x0 <= want.x && r.y0 <= want.y && r.x0 + r.w0 >= want.x + want.width && r.y0 + r.h0 >= want.y + want.height))
          problems.push(`${f.which}: box ${k} does not hold its region`);
        if (!placed(r)) problems.push(`${f.which}: box ${k} at ${r.x},${r.y} ${r.w}x${r.h}, image at ${f.img.x},${f.img.y} scale ${sx}`);
        if (r.fill !== "none") problems.push(`${f.which}: box ${k} is filled (${r.fill})`);
      });
      (item.masks || []).forEach((want, k) => {
        const r = f.masks[k];
        if (!r) return;
        if (r.x0 !== want.x || r.y0 !== want.y || r.w0 !== want.width || r.h0 !== want.height) problems.push(`${f.which}: mask ${k} is not its rectangle`);
        if (!placed(r)) problems.push(`${f.which}: mask ${k} misplaced`);
        if (r.fill !== "none" || r.dash === "none") problems.push(`${f.which}: mask ${k} is not a dashed outline (${r.fill}, ${r.dash})`);
      });
    }
    if (withMarks.length === 0) problems.push("no image is marked");
    if (problems.length === 0) boxesOk++;
    else console.log("  marks on " + item.path + ": " + problems.join("; "));
  }
  check(boxesOk === marked.length, `region boxes and mask outlines sit on the images of ${boxesOk} of ${marked.length} items`);

  // Accessibility: axe-core's WCAG 2.1 A and AA rules over the page as
  // first shown, and with an item's flip view open.
  await page.addScriptTag({ path: axePath });
  const axeRun = () => page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } });
    return result.violations.map((v) => v.id + " (" + v.nodes.length + "): " + v.help + " e.g. " + v.nodes[0].target.join(" "));
  });
  const violations = await axeRun();
  check(violations.length === 0, "axe: no WCAG A/AA violations" + (violations.length ? ":\n  " + violations.join("\n  ") : ""));
  const anyFlip = await page.$('.item .modes button[data-mode="flip"]');
  if (anyFlip) {
    await anyFlip.click();
    const inFlip = await axeRun();
    check(inFlip.length === 0, "axe, with a flip view open: no violations" + (inFlip.length ? ":\n  " + inFlip.join("\n  ") : ""));
    await page.$eval('.item .modes button[data-mode="side"]', (b) => b.click());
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
