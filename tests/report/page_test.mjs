// The batch report page in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, opening REPORT_DIR/index.html from file://.
//
//   node page_test.mjs [--marks] REPORT_DIR OUT_DIR [--approve OVIMAR TREES_DIR]
//
// Checks the verdict and the summary counts against report.json; that every
// item can be reached by scrolling the list, worst first, with its numbers;
// the status filter and the path search; accepted items shown as accepted;
// every viewer mode with its images loaded; the region boxes and mask
// outlines at their coordinates; the keys (j, k, Enter, n, p, Esc, ?); that a
// deep link restores the item, mode and zoom; axe-core's WCAG 2.1 A/AA rules
// (no violation) on the list, the viewer, the approve panel and the key help,
// in light and dark; the phone layout (390 x 844: the sticky header within
// 15 % of the height, tap, swipe and pinch); and that the page logs no error.
// With --marks the report must hold an accepted item, a failed item with
// regions and one with masks (the fixture's report does). With --approve
// (a report of `ovimar batch` over TREES_DIR, holding pixels/grid.png of
// make_pixels.mjs): the exact pixels at 800 %, the approve panel's command
// run for real in a shell, and the benchmark of 1,000, 5,000 and 20,000
// items (OUT_DIR/page_bench.json and .md). Screenshots of each view, desktop
// and phone, go to OUT_DIR/screens.
// Exits 77 (skipped) when chromium or puppeteer-core is not installed.
// OVIMAR_CHROMIUM names the browser when it is not `chromium` on PATH.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, relative, resolve } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { execFileSync } from "node:child_process";
import { pixel, CHANGED, SIZE, TALL } from "./make_pixels.mjs";
import { browserTools, chromiumArgs, SKIP } from "./browser.mjs";

const argv = process.argv.slice(2);
const needMarks = argv[0] === "--marks";
if (needMarks) argv.shift();
const [reportDir, outDir] = argv;
let ovimar = null, trees = null;
if (argv[2] === "--approve") [ovimar, trees] = [resolve(argv[3]), resolve(argv[4])];
if (!reportDir || !outDir) {
  console.error("usage: node page_test.mjs [--marks] REPORT_DIR OUT_DIR [--approve OVIMAR TREES_DIR]");
  process.exit(2);
}

const { chromium, puppeteer } = await browserTools();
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
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const report = JSON.parse(readFileSync(join(reportDir, "report.json"), "utf8"));
const byPath = new Map(report.items.map((i) => [i.path, i]));
const screens = join(outDir, "screens");
mkdirSync(screens, { recursive: true });
const pageUrl = pathToFileURL(resolve(reportDir, "index.html")).href;
const profile = mkdtempSync(join(tmpdir(), "ovimar-chromium-"));
const args = chromiumArgs(profile, ["--hide-scrollbars", "--force-color-profile=srgb"]);
const DESKTOP = { width: 1400, height: 900 };
const PHONE = { width: 390, height: 844, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };

const browser = await puppeteer.launch({ executablePath: chromium, headless: true, ignoreDefaultArgs: true, args,
  defaultViewport: DESKTOP });
const problems = [];
// The RGBA pixels of a PNG (base64), decoded by the browser: from a data:
// URL, which a canvas may read back, in a page of its own.
async function pngPixels(browser, base64) {
  const scratch = await browser.newPage();
  try {
    return await scratch.evaluate(async (data) => {
      const img = new Image();
      img.src = "data:image/png;base64," + data;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width; c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      return { w: img.width, h: img.height, data: Array.from(g.getImageData(0, 0, img.width, img.height).data) };
    }, base64);
  } finally {
    await scratch.close();
  }
}

async function newPage(viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport || DESKTOP);
  // The approve panel looks for the baseline folder by loading one of its
  // images (?ovimar-probe): where it is not, that fails, as it should.
  const probe = (u) => /\?ovimar-probe$/.test(u || "");
  page.on("console", (msg) => { if ((msg.type() === "error" || msg.type() === "warn") && !probe(msg.location()?.url)) problems.push(msg.type() + ": " + msg.text()); });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("requestfailed", (req) => { if (!probe(req.url())) problems.push("request failed: " + req.url() + " " + req.failure()?.errorText); });
  page.on("request", (req) => { if (!req.url().startsWith("file:") && !req.url().startsWith("data:")) problems.push("network request: " + req.url()); });
  return page;
}
const frames = (page, n = 2) => page.evaluate((k) => new Promise((done) => {
  const step = () => (k-- <= 0 ? done() : requestAnimationFrame(step));
  step();
}), n);

// The rows drawn now, and every row reached by scrolling the window from the
// top to the bottom of the list.
const drawnRows = (page) => page.$$eval("#list .row", (rows) => rows.map((r) => ({ index: +r.dataset.index, path: r.dataset.path,
  status: r.dataset.status, measured: r.dataset.measured, text: r.textContent, pick: !!r.querySelector("input.pick") })));
async function allRows(page) {
  const seen = new Map();
  await page.evaluate(() => window.scrollTo(0, 0));
  for (let guard = 0; guard < 10000; guard++) {
    await frames(page, 1);
    for (const r of await drawnRows(page)) seen.set(r.index, r);
    const done = await page.evaluate(() => {
      const end = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
      window.scrollBy(0, window.innerHeight * 0.8);
      return end;
    });
    if (done) break;
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  return [...seen.keys()].sort((a, b) => a - b).map((k) => seen.get(k));
}
const setSize = (page) => page.$eval("#list", (l) => {
  const r = l.querySelector(".row");
  return r ? +r.getAttribute("aria-setsize") : 0;
});

async function axe(page, what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } });
    return result.violations.map((v) => v.id + " (" + v.nodes.length + "): " + v.help + " e.g. " + v.nodes[0].target.join(" "));
  });
  check(violations.length === 0, "axe, " + what + ": no WCAG 2.1 A/AA violations" + (violations.length ? ":\n  " + violations.join("\n  ") : ""));
}
const shot = (page, name) => page.screenshot({ path: join(screens, name + ".png") });

// The viewer's state as the page shows it.
const viewerState = (page) => page.evaluate(() => {
  const v = document.getElementById("viewer");
  return { open: !v.hidden, path: v.querySelector("#v-title")?.textContent, zoom: v.querySelector("#v-zoom")?.textContent,
    mode: v.querySelector(".seg button[aria-pressed=true]")?.dataset.mode, region: v.querySelector("#v-region")?.textContent,
    hash: decodeURIComponent(location.hash) };
});
const openHash = (page, params) => page.goto(pageUrl + "#" + new URLSearchParams(params).toString(), { waitUntil: "load" });
// The image point at the centre of each pane's viewport, from the canvas's
// place on the screen (canvasWidth: the item's canvas width in pixels).
const viewCentres = (page, canvasWidth) => page.$$eval("#viewer .pane", (figs, cw) => figs.filter((f) => f.querySelector(".canvas")).map((f) => {
  const vp = f.querySelector(".viewport"), c = f.querySelector(".canvas").getBoundingClientRect(), v = vp.getBoundingClientRect();
  const s = c.width / cw;
  return [(v.x + vp.clientLeft + vp.clientWidth / 2 - c.x) / s, (v.y + vp.clientTop + vp.clientHeight / 2 - c.y) / s];
}), canvasWidth);
// Whether region k's box lies within each pane's viewport.
const regionInPanes = (page, k) => page.$$eval("#viewer .pane", (figs, k) => figs.filter((f) => f.querySelector(".canvas")).map((f) => {
  const v = f.querySelector(".viewport").getBoundingClientRect();
  const r = f.querySelector(`rect.region[data-index="${k}"]`)?.getBoundingClientRect();
  return !!r && r.x >= v.x && r.y >= v.y && r.x + r.width <= v.x + v.width && r.y + r.height <= v.y + v.height;
}), k);

const reportFailed = report.items.filter((i) => i.status === "failed" && !i.accepted && i.expected_image && i.actual_image);
try {
  // ---- the summary and the list ---------------------------------------------------------
  const page = await newPage();
  await page.goto(pageUrl, { waitUntil: "load" });
  const verdict = await page.$eval("#verdict", (e) => e.textContent);
  check(verdict === (report.ok ? "passed" : "failed"), `verdict ${verdict}, report.json ok ${report.ok}`);
  for (const status of ["items", "passed", "failed", "new", "missing", "error", "accepted"]) {
    const id = status === "items" ? "count-all" : "count-" + status;
    const shown = await page.$eval("#" + id, (e) => e.textContent);
    const want = (report.totals[status] ?? 0).toLocaleString("en-US");
    check(shown === want, `summary ${status}: page ${shown}, report.json ${want}`);
  }
  // The list opens on the items to review (errors, failures, new and
  // missing items, not accepted ones); t shows all of them, and again the
  // items to review.
  const reviewPaths = report.items.filter((i) => !(i.accepted && i.status !== "error") && ["error", "failed", "new", "missing"].includes(i.status)).map((i) => i.path).sort();
  const opening = await allRows(page);
  check(reviewPaths.length > 0 && JSON.stringify(opening.map((r) => r.path).sort()) === JSON.stringify(reviewPaths) &&
    (await page.$eval("#count-review", (e) => e.textContent)) === String(reviewPaths.length) &&
    (await page.$eval('.stat[data-status="review"]', (b) => b.getAttribute("aria-pressed"))) === "true",
    `the list opens on the ${reviewPaths.length} items to review (${opening.length} listed)`);
  await page.keyboard.press("t");
  const all = await allRows(page);
  check(all.length === report.items.length && (await page.$eval('.stat[data-status="all"]', (b) => b.getAttribute("aria-pressed"))) === "true", `t shows all ${all.length} items`);
  check(all.length === report.items.length && new Set(all.map((r) => r.path)).size === report.items.length,
    `every item is reached by scrolling the list (${all.length} of ${report.items.length})`);
  const rank = { error: 0, failed: 1, missing: 2, new: 3, accepted: 4, passed: 5 };
  check(all.every((r, i) => i === 0 || rank[all[i - 1].status] <= rank[r.status]), "worst status first");
  // Each row leads with the pixels the gates counted (grouped thousands)
  // and shows the similarity to two decimals, never a rounded 100 beside a
  // change; a passed item that changed below the rule says so.
  const counted = (i) => typeof i.counted_pixels === "number" ? i.counted_pixels : i.different_pixels;
  const simText = (i) => {
    const changed = (counted(i) || 0) > 0 || (i.different_pixels || 0) > 0;
    if (i.similarity >= 100 && !changed) return "similarity 100 %";
    const t = i.similarity.toLocaleString("en-US", { maximumFractionDigits: 2 });
    return "similarity " + (t === "100" ? "< 100" : t) + " %";
  };
  const wrong = all.filter((r) => {
    const item = byPath.get(r.path);
    if (item.status === "error") return false;
    const lead = r.text.match(/([0-9,]+) differing pixels?/);
    return (item.similarity !== null && !r.text.includes(simText(item))) ||
      (counted(item) !== null && (!lead || lead[1] !== counted(item).toLocaleString("en-US"))) ||
      (item.status === "passed" && !item.accepted && item.similarity < 100 && counted(item) === 0) !== /changed below the rule/.test(r.text);
  });
  check(wrong.length === 0, "each row leads with the counted pixels and shows the similarity as the page rounds it" + (wrong.length ? ": not " + wrong.map((i) => i.path + " (" + byPath.get(i.path).similarity + ": " + i.text + ")").join(", ") : ""));
  const onePixel = report.items.filter((i) => i.status === "failed" && counted(i) > 0 && i.similarity >= 99.995);
  if (ovimar) check(onePixel.length > 0 && onePixel.every((i) => all.find((r) => r.path === i.path).text.includes("similarity < 100 %")),
    `a change that leaves the similarity at 99.995 or more reads "< 100 %" (${onePixel.map((i) => i.path + " " + i.similarity).join(", ")})`);
  // A change of 2 levels passes: the page says which rule counts a pixel,
  // and marks the item as changed below it.
  if (ovimar) {
    const faint = byPath.get("pixels/faint.png"), row = all.find((r) => r.path === "pixels/faint.png");
    const rule = await page.$eval("#rule", (e) => e.textContent);
    check(faint && faint.status === "passed" && faint.similarity < 100 && row && /changed below the rule/.test(row.text) && /0 differing pixels/.test(row.text) &&
      /3 levels or more/.test(rule) && /1 passed item changed below the rule/.test(rule), `a change of 2 levels: "${row?.text}"; ${rule}`);
  }
  // Failures sort by the pixels the gates counted, the most first.
  const failedOrder = all.filter((r) => r.status === "failed").map((r) => counted(byPath.get(r.path)));
  check(failedOrder.every((n, i) => i === 0 || failedOrder[i - 1] >= n), `failures sort by counted pixels (${failedOrder.join(", ")})`);
  // Thumbnails: each failed, new and missing row shows its own (at most
  // 160 x 100, loaded); no other row has one.
  const thumbs = await page.$$eval("#list .row", async (rows) => Promise.all(rows.map(async (r) => {
    const img = r.querySelector("img.thumbnail");
    if (img && !img.complete) await new Promise((done) => { img.onload = img.onerror = done; setTimeout(done, 3000); });
    return { path: r.dataset.path, src: img?.getAttribute("src") || null, w: img?.naturalWidth || 0, h: img?.naturalHeight || 0 };
  })));
  const thumbWrong = thumbs.filter((t) => {
    const item = byPath.get(t.path);
    if (!ovimar) return !!item.thumb_image !== !!t.src;  // the fixture's report has none
    const wants = ["failed", "new", "missing"].includes(item.status) && !!(item.expected_image || item.actual_image);
    return wants ? !(item.thumb_image && t.w > 0 && t.w <= 160 && t.h > 0 && t.h <= 100) : t.src !== null;
  });
  check(thumbs.length > 0 && thumbWrong.length === 0, `failed, new and missing rows show a thumbnail of at most 160 x 100 (${thumbs.length} rows drawn${thumbWrong.length ? "; wrong: " + JSON.stringify(thumbWrong) : ""})`);
  const pickable = all.filter((r) => r.pick).map((r) => r.path).sort();
  const approvable = report.items.filter((i) => (i.status === "failed" || i.status === "new") && i.actual_image && !i.accepted).map((i) => i.path).sort();
  check(JSON.stringify(pickable) === JSON.stringify(approvable), `failed and new items have a checkbox (${pickable.length})`);
  await shot(page, "list-desktop");

  // The status filter, announced.
  for (const status of ["error", "failed", "missing", "new", "accepted", "passed"]) {
    await page.click(`.stat[data-status="${status}"]`);
    const rows = await allRows(page);
    const total = report.totals[status] ?? 0;
    check(rows.length === total && rows.every((r) => r.status === status), `filter ${status}: ${rows.length} of ${total} listed`);
  }
  await page.click('.stat[data-status="failed"]');
  await sleep(300);
  const liveText = await page.$eval("#live", (e) => e.textContent);
  check(/failed/.test(liveText) && /Showing/.test(liveText), `the filter is announced (aria-live: "${liveText}")`);
  check((await allRows(page)).every((r) => !byPath.get(r.path).accepted), "the failed filter shows no accepted item");
  await page.click('.stat[data-status="all"]');
  check((await allRows(page)).length === all.length, "filter all lists everything again");

  // The path search: an awkward name narrows the list to the items that hold it.
  const target = report.items.find((i) => /[<&"]/.test(i.path)) || report.items[0];
  const needle = target.path.slice(Math.max(0, target.path.length - 14));
  await page.type("#search", needle);
  const found = await allRows(page);
  const expected = report.items.filter((i) => i.path.toLowerCase().includes(needle.toLowerCase())).length;
  check(found.length === expected && found.some((i) => i.path === target.path) && found.length < all.length,
    `search ${JSON.stringify(needle)}: ${found.length} listed`);
  await page.$eval("#search", (e) => { e.value = ""; e.dispatchEvent(new Event("input")); });
  check((await allRows(page)).length === all.length, "clearing the search lists everything again");

  // Accepted items: shown as accepted, counted apart.
  const accepted = report.items.filter((i) => i.accepted && i.status !== "error");
  if (needMarks) check(accepted.length > 0, "the report has accepted items");
  for (const item of accepted) {
    const row = all.find((r) => r.path === item.path);
    check(row && row.status === "accepted" && row.measured === item.status && !row.pick && /accepted/i.test(row.text),
      `accepted item ${item.path} shows as accepted`);
  }

  // ---- the viewer: every mode loads its images ------------------------------------------
  const modeImages = { diff: ["diff"], side: ["expected", "actual", "diff"], overlay: ["actual", "overlay"],
    slider: ["expected", "actual"], flip: ["expected", "actual"], blend: ["expected", "actual"] };
  const loadedImages = (p) => p.$$eval("#viewer .stage img", async (imgs) => {
    await Promise.all(imgs.map((img) => img.complete ? null : new Promise((done) => { img.onload = img.onerror = done; setTimeout(done, 5000); })));
    return imgs.map((img) => ({ cls: img.className.replace("layer ", ""), width: img.naturalWidth, src: img.getAttribute("src") }));
  });
  let modesOk = 0, modesTried = 0;
  for (const item of reportFailed) {
    for (const [mode, want] of Object.entries(modeImages)) {
      modesTried++;
      await openHash(page, { item: item.path, mode });
      const imgs = await loadedImages(page);
      const wantHere = want.filter((w) => w !== "overlay" || item.overlay_image).filter((w) => w !== "diff" || item.diff_image);
      const ok = wantHere.every((w) => imgs.some((i) => i.cls === w && i.width > 0)) && imgs.every((i) => i.width > 0) &&
        (await viewerState(page)).mode === mode;
      if (ok) modesOk++;
      else console.log("  mode " + mode + " of " + item.path + ": " + JSON.stringify(imgs));
    }
  }
  check(modesTried > 0 && modesOk === modesTried, `every mode renders and loads its images (${modesOk} of ${modesTried})`);
  if (ovimar) {
    check(reportFailed.every((i) => i.overlay_image), "every failed pair has an overlay image");
    // The overlay is the difference image's red pixels, opaque red, on a
    // transparent canvas (decoded from data: URLs, which a canvas may read).
    const manifest = JSON.parse(readFileSync(join(reportDir, "ovimar-manifest.json"), "utf8"));
    let same = 0;
    for (const item of reportFailed) {
      const read = (rel) => readFileSync(Buffer.concat([Buffer.from(resolve(reportDir) + "/"), item.path_escaped
        ? Buffer.from(rel.split(/(%[0-9A-Fa-f]{2})/).flatMap((s) => /^%[0-9A-Fa-f]{2}$/.test(s) ? [parseInt(s.slice(1), 16)] : [...Buffer.from(s)]))
        : Buffer.from(rel)])).toString("base64");
      const result = await (async () => {
        const a = await pngPixels(browser, read(item.diff_image)), b = await pngPixels(browser, read(item.overlay_image));
        if (a.w !== b.w || a.h !== b.h) return "sizes " + a.w + "x" + a.h + " and " + b.w + "x" + b.h;
        let red = 0;
        for (let i = 0; i < a.data.length; i += 4) {
          const differs = a.data[i] === 255 && a.data[i + 1] === 0 && a.data[i + 2] === 0;
          red += differs;
          const ok = differs ? b.data[i] === 255 && b.data[i + 1] === 0 && b.data[i + 2] === 0 && b.data[i + 3] === 255 : b.data[i + 3] === 0;
          if (!ok) return "pixel " + i / 4 + " differs";
        }
        return red;
      })();
      // The manifest writes every name escaped ('%' as %25, bytes that are not UTF-8 as %XX).
      const listed = manifest.files.includes(item.path_escaped ? item.overlay_image : item.overlay_image.replace(/%/g, "%25"));
      if (result === item.different_pixels && listed) same++;
      else console.log("  overlay of " + item.path + ": " + result + ", " + item.different_pixels + " differing, in the manifest: " + listed);
    }
    check(same === reportFailed.length, `each overlay is red exactly where its difference image is, and the manifest lists it (${same} of ${reportFailed.length})`);
    // Every thumbnail is in the manifest; a one-pixel change is red in its
    // thumbnail, around it the difference image's grey.
    const thumbed = report.items.filter((i) => i.thumb_image);
    const unlisted = thumbed.filter((i) => !manifest.files.includes(i.path_escaped ? i.thumb_image : i.thumb_image.replace(/%/g, "%25")));
    check(thumbed.length === report.items.filter((i) => ["failed", "new", "missing"].includes(i.status)).length && unlisted.length === 0,
      `the manifest lists every thumbnail (${thumbed.length}${unlisted.length ? "; not " + unlisted.map((i) => i.path).join(", ") : ""})`);
    const lone = report.items.find((i) => i.status === "failed" && i.counted_pixels === 1 && i.thumb_image);
    if (lone) {
      const raw = Buffer.from(lone.thumb_image.split(/(%[0-9A-Fa-f]{2})/).flatMap((x) => lone.path_escaped && /^%[0-9A-Fa-f]{2}$/.test(x) ? [parseInt(x.slice(1), 16)] : [...Buffer.from(x)]));
      const t = await pngPixels(browser, readFileSync(Buffer.concat([Buffer.from(resolve(reportDir) + "/"), raw])).toString("base64"));
      let red = 0;
      for (let k = 0; k < t.data.length; k += 4) red += t.data[k] === 255 && t.data[k + 1] === 0 && t.data[k + 2] === 0;
      check(t.w <= 160 && t.h <= 100 && red > 0 && red < t.w * t.h / 20, `the thumbnail of a one-pixel change (${lone.path}) shows it red: ${red} red of ${t.w} x ${t.h}`);
    } else check(false, "the batch report has a failed item with one counted pixel");
  }
  for (const item of report.items.filter((i) => (i.status === "new" || i.status === "missing"))) {
    await openHash(page, { item: item.path });
    const imgs = await loadedImages(page);
    check(imgs.length === 1 && imgs[0].width > 0 && imgs[0].cls === (item.status === "new" ? "actual" : "expected"),
      `the ${item.status} item ${item.path} shows its one image`);
  }
  // Switching modes keeps the zoom and the image point at the view's
  // centre (the panes of the new mode are smaller), every pane in step.
  if (reportFailed.length) {
    const f0 = reportFailed[0];
    const cw = Math.max(f0.expected_size[0], f0.actual_size[0]), ch = Math.max(f0.expected_size[1], f0.actual_size[1]);
    const [cx, cy] = [String(cw / 2 + 10), String(ch / 2 - 5)];
    await openHash(page, { item: f0.path, mode: "diff", zoom: "400", cx, cy });
    const before = await page.evaluate(() => Object.fromEntries(new URLSearchParams(location.hash.slice(1))));
    const centreBefore = await viewCentres(page, cw);
    await page.keyboard.press("s");
    const after = await page.evaluate(() => Object.fromEntries(new URLSearchParams(location.hash.slice(1))));
    const centres = await viewCentres(page, cw);
    const state = await viewerState(page);
    check(state.mode === "side" && centres.length >= 2 && [centreBefore[0]].concat(centres).every((c) => Math.abs(c[0] - +cx) < 0.6 && Math.abs(c[1] - +cy) < 0.6) &&
      before.cx === cx && after.cx === cx && after.cy === cy && /400 %/.test(state.zoom),
      `switching modes keeps the zoom and the image point at the centre of every pane (${JSON.stringify(centreBefore)} → ${JSON.stringify(centres)}, ${after.cx}, ${after.cy})`);
  }
  // The selected region stays in view: zooming centres it (here a change
  // of one pixel, from a fitted view: n, 1, then + to 800 %), and so does a
  // change of mode. At 800 % the viewport holds the red pixel.
  const lonePixel = report.items.find((i) => i.status === "failed" && i.diff_image && i.regions?.length === 1 && i.regions[0].width === 1 && i.regions[0].height === 1);
  if (ovimar) check(!!lonePixel, "the batch report has a failed item whose one region is one pixel");
  if (lonePixel) {
    await openHash(page, { item: lonePixel.path });
    await loadedImages(page);
    for (const k of ["n", "1"]) await page.keyboard.press(k);
    for (let k = 0; k < 10 && (await viewerState(page)).zoom !== "800 %"; k++) await page.keyboard.press("+");
    await loadedImages(page);
    const z = (await viewerState(page)).zoom;
    await page.keyboard.press("r");  // the box off: the pixel itself shows
    await frames(page);
    const box = await page.$eval("#viewer .viewport", (e) => { const r = e.getBoundingClientRect(); return { x: r.x + 1 + window.scrollX, y: r.y + 1 + window.scrollY, width: r.width - 2, height: r.height - 2 }; });
    const px = await pngPixels(browser, await page.screenshot({ clip: box, encoding: "base64" }));
    let red = 0;
    for (let k = 0; k < px.data.length; k += 4) red += px.data[k] === 255 && px.data[k + 1] === 0 && px.data[k + 2] === 0;
    check(z === "800 %" && red >= 8 * 8, `zoomed to ${z} from a fitted view with the region selected, the viewport holds the changed pixel (${red} red screen pixels)`);
    await page.keyboard.press("r");
    await shot(page, "viewer-one-pixel-800-desktop");
    for (const k of ["0", "n", "+", "+", "+", "+", "+", "+", "s"]) await page.keyboard.press(k);
    await loadedImages(page);
    const inPanes = await regionInPanes(page, 0);
    check(inPanes.length >= 2 && inPanes.every(Boolean) && /^Region 1 of 1/.test((await viewerState(page)).region),
      `switching mode after centring a region keeps it in view in every pane (${JSON.stringify(inPanes)}, ${(await viewerState(page)).zoom})`);
  }

  // The slider: dragging its edge moves the split.
  if (reportFailed.length) {
    await openHash(page, { item: reportFailed[0].path, mode: "slider" });
    const vp = await page.$eval("#viewer .viewport", (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    await page.mouse.move(vp.x + vp.w / 2, vp.y + vp.h / 2);
    await page.mouse.down();
    await page.mouse.move(vp.x + vp.w / 4, vp.y + vp.h / 2, { steps: 4 });
    await page.mouse.up();
    const clip = await page.$eval("#viewer .clip", (e) => e.style.clipPath);
    const range = await page.$eval("#v-range", (e) => e.value);
    check(clip === "inset(0px 0px 0px 25%)" && range === "25", `dragging the slider's edge moves the split (${clip}, range ${range})`);
  }

  // ---- region boxes and mask outlines at their coordinates ------------------------------
  const marked = report.items.filter((i) => (i.regions?.length || i.masks?.length) && (i.expected_image || i.actual_image));
  if (needMarks) {
    check(marked.some((i) => i.status === "failed" && !i.accepted && i.regions?.length), "the report has a failed item with regions");
    check(marked.some((i) => i.masks?.length), "the report has an item with masks");
  }
  let boxesOk = 0;
  for (const item of marked) {
    for (const zoom of ["fit", "400"]) {
      await openHash(page, { item: item.path, mode: "side", zoom });
      await loadedImages(page);
      const panes = await page.$$eval("#viewer .pane", (figs) => figs.map((f) => {
        const cv = f.querySelector(".canvas");
        if (!cv) return null;
        const c = cv.getBoundingClientRect();
        const svg = cv.querySelector("svg.marks");
        const rect = (r) => { const b = r.getBoundingClientRect(); return { x: b.x - c.x, y: b.y - c.y, w: b.width, h: b.height,
          x0: +r.getAttribute("x"), y0: +r.getAttribute("y"), w0: +r.getAttribute("width"), h0: +r.getAttribute("height"),
          fill: getComputedStyle(r).fill, dash: getComputedStyle(r).strokeDasharray }; };
        return { canvas: { w: c.width, h: c.height }, viewBox: svg?.getAttribute("viewBox"),
          regions: svg ? [...svg.querySelectorAll("rect.region")].map(rect) : [], masks: svg ? [...svg.querySelectorAll("rect.mask")].map(rect) : [] };
      }));
      const bad = [];
      const size = [Math.max(item.expected_size?.[0] || 0, item.actual_size?.[0] || 0), Math.max(item.expected_size?.[1] || 0, item.actual_size?.[1] || 0)];
      for (const p of panes.filter(Boolean)) {
        const s = p.canvas.w / size[0];
        if (p.viewBox !== "0 0 " + size[0] + " " + size[1]) bad.push("viewBox " + p.viewBox);
        if (p.regions.length !== (item.regions?.length || 0) || p.masks.length !== (item.masks?.length || 0)) bad.push("count");
        const at = (r) => Math.abs(r.x - r.x0 * s) < 1.01 && Math.abs(r.y - r.y0 * s) < 1.01 && Math.abs(r.w - r.w0 * s) < 1.01 && Math.abs(r.h - r.h0 * s) < 1.01;
        (item.regions || []).forEach((want, k) => {
          const r = p.regions[k];
          if (!r) return;
          if (!(r.x0 <= want.x && r.y0 <= want.y && r.x0 + r.w0 >= want.x + want.width && r.y0 + r.h0 >= want.y + want.height &&
            r.x0 >= want.x - Math.max(2, Math.ceil(size[0] / 400)) && r.y0 >= want.y - Math.max(2, Math.ceil(size[0] / 400))))
            bad.push(`box ${k} does not hold its region`);
          if (!at(r)) bad.push(`box ${k} at ${r.x},${r.y}, scale ${s}`);
          if (r.fill !== "none") bad.push(`box ${k} filled`);
        });
        (item.masks || []).forEach((want, k) => {
          const r = p.masks[k];
          if (!r) return;
          if (r.x0 !== want.x || r.y0 !== want.y || r.w0 !== want.width || r.h0 !== want.height || !at(r)) bad.push(`mask ${k} misplaced`);
          if (r.fill !== "none" || r.dash === "none") bad.push(`mask ${k} not a dashed outline`);
        });
      }
      if (panes.filter(Boolean).length === 0) bad.push("no pane");
      if (bad.length === 0) boxesOk++;
      else console.log("  marks on " + item.path + " at " + zoom + ": " + bad.join("; "));
    }
  }
  check(boxesOk === marked.length * 2, `region boxes and mask outlines sit at their canvas coordinates, fit and 400 % (${boxesOk} of ${marked.length * 2})`);
  const masked = marked.find((i) => i.masks?.length);
  if (masked) { await openHash(page, { item: masked.path, mode: "side" }); await loadedImages(page); await shot(page, "viewer-masks-desktop"); }

  // ---- deep links -----------------------------------------------------------------------
  if (reportFailed.length) {
    const item = reportFailed.find((i) => /[<&"% #?]/.test(i.path)) || reportFailed[0];
    await openHash(page, { item: item.path, mode: "blend", zoom: "800", x: "10", y: "20" });
    const first = await viewerState(page);
    const transform = await page.$eval("#viewer .canvas", (c) => c.style.transform);
    await page.reload({ waitUntil: "load" });
    const again = await viewerState(page);
    const transform2 = await page.$eval("#viewer .canvas", (c) => c.style.transform);
    check(first.open && first.path === item.path && first.mode === "blend" && /^800 %$/.test(first.zoom) &&
      transform === "translate(-80px, -160px)" && again.path === item.path && again.mode === "blend" && again.zoom === first.zoom && transform2 === transform,
      `a deep link restores item, mode, zoom and position, also on reload (${JSON.stringify(first)} ${transform})`);
    await page.keyboard.press("l");
    const h = await viewerState(page);
    const hp = await page.evaluate(() => Object.fromEntries(new URLSearchParams(location.hash.slice(1))));
    check(hp.mode === "slider" && hp.item === item.path && hp.zoom === "800" && "cx" in hp && !("x" in hp), `the hash follows the view, its centre in image pixels (${h.hash})`);
    await shot(page, "viewer-blend-800-desktop");
  }
  // A link made on the desktop, zoomed in on a region, shows that region
  // on a phone too; a link to an item the report does not hold says so.
  const linked = lonePixel || report.items.find((i) => i.regions?.length && i.diff_image);
  if (linked) {
    await openHash(page, { item: linked.path });
    for (const k of ["n", "+", "+", "+"]) await page.keyboard.press(k);
    const link = await page.evaluate(() => location.hash);
    const phone = await newPage(PHONE);
    await phone.goto(pageUrl + link, { waitUntil: "load" });
    await loadedImages(phone);
    const inView = await regionInPanes(phone, 0), st = await viewerState(phone);
    check(/[?&#]region=1/.test(link) && /[?&#]cx=/.test(link) && inView.length === 1 && inView[0] && /^Region 1 of /.test(st.region),
      `a desktop link (${decodeURIComponent(link)}) shows the region at 390 x 844 (${st.region}, ${st.zoom})`);
    await shot(phone, "viewer-link-phone");
    await phone.goto(pageUrl + "#item=no%2Fsuch%2Fitem.png&mode=side", { waitUntil: "load" });
    await sleep(200);
    const said = await phone.evaluate(() => ({ text: document.getElementById("notice").textContent, shown: !document.getElementById("notice").hidden,
      open: !document.getElementById("viewer").hidden }));
    check(said.shown && /does not hold/.test(said.text) && said.text.includes("no/such/item.png") && !said.open, `a link to an unknown item says so: "${said.text}"`);
    await phone.close();
  }

  // ---- keys ---------------------------------------------------------------------------------
  await page.goto(pageUrl, { waitUntil: "load" });
  const order = all.map((r) => r.path);
  const current = () => page.evaluate(() => document.querySelector("#list .row.current")?.dataset.path || null);
  await page.keyboard.press("j");
  const j1 = await current();
  await page.keyboard.press("j");
  const j2 = await current();
  await page.keyboard.press("k");
  const k1 = await current();
  await page.keyboard.press("ArrowDown");
  const a1 = await current();
  check(j1 === order[0] && j2 === order[1] && k1 === order[0] && a1 === order[1], `j, k and the arrows move through the list (${j1}, ${j2}, ${k1}, ${a1})`);
  await page.keyboard.press("Enter");
  let v = await viewerState(page);
  check(v.open && v.path === order[1], `Enter opens the current item (${v.path})`);
  await page.keyboard.press("j");
  const vj = (await viewerState(page)).path;
  await page.keyboard.press("k");
  const vk = (await viewerState(page)).path;
  check(vj === order[2] && vk === order[1], `j and k in the viewer go to the next and previous item (${vj}, ${vk})`);
  const many = report.items.filter((i) => (i.regions?.length || 0) >= 2 && i.expected_image && i.actual_image && !i.accepted)
    .sort((a, b) => b.regions.length - a.regions.length)[0] || report.items.find((i) => i.regions?.length && i.diff_image);
  if (many) {
    await openHash(page, { item: many.path, mode: "diff", zoom: "800" });
    const centreOf = (k) => page.evaluate((k) => {
      const vp = document.querySelector("#viewer .viewport").getBoundingClientRect();
      const r = document.querySelector(`#viewer rect.region[data-index="${k}"]`).getBoundingClientRect();
      return { dx: r.x + r.width / 2 - (vp.x + vp.width / 2), dy: r.y + r.height / 2 - (vp.y + vp.height / 2),
        current: document.querySelector("#viewer rect.region.current")?.dataset.index };
    }, k);
    // A region is centred unless it lies within half a view of the canvas edge.
    const vp = await page.$eval("#viewer .viewport", (e) => ({ w: e.clientWidth, h: e.clientHeight }));
    const centrable = (r) => {
      const cx = (r.x + r.width / 2) * 8, cy = (r.y + r.height / 2) * 8;
      const [w, h] = [many.expected_size[0] * 8, many.expected_size[1] * 8];
      return cx > vp.w / 2 && cx < w - vp.w / 2 && cy > vp.h / 2 && cy < h - vp.h / 2;
    };
    await page.keyboard.press("n");
    const n1 = await centreOf(0), t1 = (await viewerState(page)).region;
    let n2 = null, p1 = null;
    if (many.regions.length > 1) {
      await page.keyboard.press("n");
      n2 = await centreOf(1);
      await page.keyboard.press("p");
      p1 = await centreOf(0);
    }
    const near = (c, r) => !centrable(r) || (Math.abs(c.dx) < 6 && Math.abs(c.dy) < 6);
    check(n1.current === "0" && near(n1, many.regions[0]) && /^Region 1 of/.test(t1) &&
      (many.regions.length < 2 || (n2.current === "1" && near(n2, many.regions[1]) && p1.current === "0")),
      `n and p go to the next and previous region and centre it (${t1}; ${JSON.stringify([n1, n2, p1])})`);
    await shot(page, "viewer-region-800-desktop");
  }
  // The region list: every region with its box; a click centres one.
  if (many && many.regions.length > 1) {
    await openHash(page, { item: many.path, mode: "diff", zoom: "800" });
    await page.click("#v-rlist summary");
    const entries = await page.$$eval("#v-rlist li button", (bs) => bs.map((b) => b.textContent));
    await page.click("#v-rlist li:nth-child(2) button");
    const inView = await regionInPanes(page, 1);
    const st = await viewerState(page);
    check(entries.length === many.regions.length && entries[1].includes(many.regions[1].width + " × " + many.regions[1].height) && inView[0] && /^Region 2 of/.test(st.region),
      `the region list names each region and a click centres it (${entries.length}: ${entries[1]}; ${st.region})`);
    await shot(page, "viewer-region-list-desktop");
  }
  await page.keyboard.press("Escape");
  v = await viewerState(page);
  check(!v.open && !v.hash.includes("item="), "Esc closes the viewer and the hash forgets the item");

  // j at the end of a filter says so, visibly.
  await page.goto(pageUrl + "#filter=failed", { waitUntil: "load" });
  const failedCount = (await allRows(page)).length;
  for (let k = 0; k <= failedCount; k++) await page.keyboard.press("j");
  await sleep(200);
  const end = await page.evaluate(() => ({ shown: !document.getElementById("notice").hidden, text: document.getElementById("notice").textContent }));
  check(end.shown && /^The end of the \d+ failed items/.test(end.text), `j at the end of the failed filter says so: "${end.text}"`);

  // Opening an item is a step in the history: Back returns to the list with
  // its filter and scroll position; mode and zoom changes replace the step.
  {
    await page.goto(pageUrl + "#filter=all", { waitUntil: "load" });
    await page.evaluate(() => window.scrollTo(0, Math.min(300, document.documentElement.scrollHeight - window.innerHeight)));
    await frames(page);
    const scrolled = await page.evaluate(() => window.scrollY);
    const target = await page.evaluate(() => {
      const rows = [...document.querySelectorAll("#list .row")].filter((r) => { const b = r.getBoundingClientRect(); return b.top > 200 && b.bottom < window.innerHeight; });
      return rows[0]?.dataset.path;
    });
    await page.click(`#list .row[data-path="${target.replace(/["\\]/g, "\\$&")}"] button.open`);
    const opened = await viewerState(page);
    await page.keyboard.press("s");
    await page.keyboard.press("+");
    const pushed = await page.evaluate(() => !!(history.state && history.state.opened));
    await page.goBack();
    await sleep(200);
    await frames(page);
    const back = await viewerState(page);
    const after = await page.evaluate(() => ({ scroll: window.scrollY, filter: document.querySelector(".stat[aria-pressed=true]")?.dataset.status, url: location.href }));
    check(opened.open && opened.path === target && pushed && !back.open && after.filter === "all" && Math.abs(after.scroll - scrolled) < 2 && after.url.startsWith(pageUrl),
      `Back from an opened item returns to the list, its filter and scroll (${scrolled} → ${after.scroll}, ${after.url.slice(pageUrl.length)})`);
  }

  // A passed item: its numbers, no "null", no empty canvas; the image
  // modes disabled, saying why.
  const passedItem = report.items.find((i) => i.status === "passed" && !i.accepted && !i.expected_image && !i.actual_image);
  if (passedItem) {
    await openHash(page, { item: passedItem.path, mode: "side" });
    const pv = await page.evaluate(() => ({ nums: document.querySelector("#viewer .vnums").textContent, none: document.getElementById("v-noimage")?.textContent || "",
      canvases: document.querySelectorAll("#viewer .canvas").length, modes: [...document.querySelectorAll("#viewer .seg button[data-mode]")].map((b) => [b.disabled, b.title]),
      caption: document.querySelector("#viewer figcaption")?.textContent || "" }));
    check(!/null/.test(pv.nums) && /Differing pixels/.test(pv.nums) && /not kept for passed items/.test(pv.none) && pv.canvases === 0 && !pv.caption &&
      pv.modes.every(([d, t]) => d && /no images kept/.test(t)), `a passed item shows its numbers and says its images are not kept (${pv.nums}; ${pv.none})`);
    await shot(page, "viewer-passed-desktop");
  } else if (ovimar) check(false, "the batch report has a passed item");
  await page.keyboard.press("?");
  const help = await page.$eval("#help", (h) => !h.hidden);
  await shot(page, "help-desktop");
  await page.keyboard.press("Escape");
  check(help && (await page.$eval("#help", (h) => h.hidden)), "? opens the key help, Esc closes it");
  const focus = await page.evaluate(() => {
    const b = document.querySelector("#list .row button.open");
    b.focus();
    return getComputedStyle(b, null).outlineStyle;
  });
  await page.keyboard.press("Tab");
  await page.keyboard.down("Shift"); await page.keyboard.press("Tab"); await page.keyboard.up("Shift");
  const ring = await page.evaluate(() => { const e = document.activeElement; const s = getComputedStyle(e); return e.matches(":focus-visible") ? s.outlineStyle + " " + s.outlineWidth : "none"; });
  check(/solid 3px/.test(ring), `keyboard focus is visible (${ring}; ${focus})`);

  // ---- accessibility, light and dark ------------------------------------------------------
  for (const scheme of ["light", "dark"]) {
    const p = await newPage();
    await p.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await p.goto(pageUrl, { waitUntil: "load" });
    await axe(p, scheme + ", summary and list");
    await shot(p, "list-" + scheme + "-desktop");
    const item = reportFailed[0] || report.items.find((i) => i.expected_image || i.actual_image);
    if (item) {
      await openHash(p, { item: item.path, mode: "side" });
      await loadedImages(p);
      await axe(p, scheme + ", viewer");
      await shot(p, "viewer-side-" + scheme + "-desktop");
      for (const mode of ["diff", "overlay", "slider", "flip", "blend"]) {
        await openHash(p, { item: item.path, mode });
        await loadedImages(p);
        if (scheme === "light") await shot(p, "viewer-" + mode + "-desktop");
      }
      await p.keyboard.press("x");
      await p.keyboard.press("a");
      await axe(p, scheme + ", approve panel");
      await shot(p, "approve-" + scheme + "-desktop");
      await p.keyboard.press("Escape");
      await p.keyboard.press("Escape");
    }
    await p.keyboard.press("?");
    await axe(p, scheme + ", key help");
    await p.close();
  }

  // ---- the phone: header budget, tap, swipe, pinch ---------------------------------------------
  {
    const p = await newPage(PHONE);
    await p.goto(pageUrl, { waitUntil: "load" });
    await shot(p, "list-phone");
    await p.evaluate(() => window.scrollTo(0, 400));
    await frames(p);
    const barBox = await p.$eval(".bar", (b) => { const r = b.getBoundingClientRect(); return { top: r.top, height: r.height }; });
    check(barBox.top === 0 && barBox.height <= 0.15 * 844, `390 x 844: the sticky header takes ${barBox.height} px (budget ${0.15 * 844})`);
    const overflow = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(overflow <= 0, `390 x 844: nothing is wider than the screen (${overflow} px over)`);
    // The summary's buttons wrap within the bar; a row shows its whole line
    // of numbers (the region count included).
    const fits = await p.evaluate(() => {
      const sum = document.getElementById("summary");
      const nums = [...document.querySelectorAll("#list .row:not(.st-error) .nums")].map((n) => ({ text: n.textContent, cut: n.scrollHeight > n.clientHeight + 1 || n.scrollWidth > n.clientWidth + 1 }));
      return { summary: sum.scrollWidth - sum.clientWidth, cut: nums.filter((n) => n.cut).map((n) => n.text) };
    });
    check(fits.summary <= 0 && fits.cut.length === 0, `390 x 844: the status buttons wrap (${fits.summary} px over) and no row's numbers are cut${fits.cut.length ? ": " + fits.cut.join(" | ") : ""}`);
    for (const scheme of ["light", "dark"]) {
      await p.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
      await axe(p, "390 x 844, " + scheme + ", list");
      await shot(p, "list-" + scheme + "-phone");
    }
    await p.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
    await p.keyboard.press("?");
    const close = await p.$eval("#help-close", (b) => b.getBoundingClientRect().top);
    check(close < 120, `390 x 844: the key help's Close is at the top (${close} px)`);
    await axe(p, "390 x 844, key help");
    await shot(p, "help-phone");
    await p.keyboard.press("Escape");
    await p.evaluate(() => window.scrollTo(0, 0));
    await frames(p);
    const firstRow = await p.$eval("#list .row button.open", (b) => { const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2, path: b.dataset.path }; });
    await p.touchscreen.tap(firstRow.x, firstRow.y);
    v = await viewerState(p);
    check(v.open && v.path === firstRow.path, `a tap opens the item (${v.path})`);
    const withImages = order.findIndex((path) => { const i = byPath.get(path); return i.expected_image && i.actual_image; });
    if (withImages >= 0 && withImages + 1 < order.length) {
      await openHash(p, { item: order[withImages], mode: "diff" });
      await loadedImages(p);
      await shot(p, "viewer-diff-phone");
      const session = await p.createCDPSession();
      const vp = await p.$eval("#viewer .viewport", (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
      const touch = async (type, points) => session.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
      const cy = vp.y + vp.h / 2;
      await touch("touchStart", [[vp.x + vp.w * 0.8, cy]]);
      for (let k = 1; k <= 6; k++) await touch("touchMove", [[vp.x + vp.w * (0.8 - k * 0.1), cy]]);
      await touch("touchEnd", []);
      v = await viewerState(p);
      check(v.path === order[withImages + 1], `a swipe to the left goes to the next item (${v.path})`);
      await openHash(p, { item: order[withImages], mode: "diff" });
      const z0 = (await viewerState(p)).zoom;
      const cx = vp.x + vp.w / 2;
      await touch("touchStart", [[cx - 20, cy], [cx + 20, cy]]);
      for (let k = 1; k <= 6; k++) await touch("touchMove", [[cx - 20 - k * 15, cy], [cx + 20 + k * 15, cy]]);
      await touch("touchEnd", []);
      const z1 = (await viewerState(p)).zoom;
      check(parseFloat(z1.replace(/^Fit /, "")) > parseFloat(z0.replace(/^Fit /, "")) * 2, `a pinch zooms in (${z0} → ${z1})`);
      await shot(p, "viewer-pinched-phone");
      for (const mode of ["side", "slider"]) { await openHash(p, { item: order[withImages], mode }); await loadedImages(p); await shot(p, "viewer-" + mode + "-phone"); }
      // Side by side stacks the panes; every control of the viewer is on
      // the screen (the toolbar wraps), the numbers bar wraps rather than
      // scrolls, and axe finds nothing, light and dark.
      await openHash(p, { item: order[withImages], mode: "side" });
      const layout = await p.evaluate(() => {
        const panes = [...document.querySelectorAll("#viewer .pane")].map((f) => f.getBoundingClientRect());
        const controls = [...document.querySelectorAll("#viewer .vbar button, #viewer .vbar input, #viewer .vbar summary")].filter((b) => b.offsetParent && !b.closest("details:not([open]) ol"))
          .map((b) => { const r = b.getBoundingClientRect(); return { text: b.textContent || b.id, right: r.right, left: r.left }; });
        const nums = document.querySelector("#viewer .vnums");
        return { stacked: panes.length >= 2 && panes.every((r, i) => i === 0 || (r.top >= panes[i - 1].bottom - 1 && Math.abs(r.left - panes[0].left) < 1)),
          off: controls.filter((c) => c.right > window.innerWidth + 0.5 || c.left < 0).map((c) => c.text),
          numsScroll: nums.scrollWidth - nums.clientWidth, numsOverflow: getComputedStyle(nums).overflowX };
      });
      check(layout.stacked && layout.off.length === 0 && layout.numsScroll <= 0 && layout.numsOverflow === "visible",
        `390 x 844: side by side stacks, every viewer control is on the screen, the numbers wrap (${JSON.stringify(layout)})`);
      for (const scheme of ["light", "dark"]) {
        await p.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await axe(p, "390 x 844, " + scheme + ", viewer");
        await shot(p, "viewer-side-" + scheme + "-phone");
      }
      await p.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
      await p.keyboard.press("a");
      await shot(p, "approve-phone");
    }
    await p.close();
  }

  // ---- exact pixels at 800 % ------------------------------------------------------------------
  if (ovimar) {
    const grid = byPath.get("pixels/grid.png");
    check(grid && grid.status === "failed" && grid.regions?.length === 1, "the report holds the generated pixels/grid.png, failed with one region");
    if (grid) {
      await openHash(page, { item: grid.path, mode: "flip", zoom: "800" });
      await loadedImages(page);
      const readBack = async () => {
        // (A screenshot's clip is in the document's coordinates.)
        const box = await page.$eval("#viewer .canvas", (c) => { const r = c.getBoundingClientRect(); return { x: r.x + window.scrollX, y: r.y + window.scrollY, w: r.width, h: r.height }; });
        const png = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.w, height: box.h }, encoding: "base64" });
        const px = await pngPixels(browser, png);
        return { box, px };
      };
      const compare = (px, changed, k = 8) => {
        let bad = 0, first = null;
        for (let y = 0; y < SIZE * k; y++) for (let x = 0; x < SIZE * k; x++) {
          const ix = Math.floor(x / k), iy = Math.floor(y / k);
          const inside = changed && ix >= CHANGED.x && ix < CHANGED.x + CHANGED.width && iy >= CHANGED.y && iy < CHANGED.y + CHANGED.height;
          // The region box is drawn around the changed block: leave its ring out.
          const near = ix >= CHANGED.x - 2 && ix <= CHANGED.x + CHANGED.width + 1 && iy >= CHANGED.y - 2 && iy <= CHANGED.y + CHANGED.height + 1 && !inside;
          if (near) continue;
          const want = inside ? CHANGED.rgb : pixel(ix, iy);
          const at = (y * px.w + x) * 4;
          const got = px.data.slice(at, at + 3);
          if (got[0] !== want[0] || got[1] !== want[1] || got[2] !== want[2]) { bad++; if (!first) first = { x, y, got, want }; }
        }
        return { bad, first };
      };
      const e = await readBack();
      const ce = compare(e.px, false);
      check(e.px.w === 128 && e.px.h === 128 && ce.bad === 0, `800 %: every screen pixel is its image pixel, 8 x 8 each, expected image (${ce.bad} wrong${ce.first ? ", e.g. " + JSON.stringify(ce.first) : ""})`);
      await page.keyboard.press("f");
      const a = await readBack();
      const ca = compare(a.px, true);
      check(ca.bad === 0, `800 %, flipped to the actual image: exact pixels, the changed block yellow (${ca.bad} wrong${ca.first ? ", e.g. " + JSON.stringify(ca.first) : ""})`);
      const boxAt = await page.$eval("#viewer rect.region", (r) => {
        const c = r.closest(".canvas").getBoundingClientRect(), b = r.getBoundingClientRect();
        return [b.x - c.x, b.y - c.y, b.width, b.height];
      });
      const pad = 1;
      check(JSON.stringify(boxAt) === JSON.stringify([(CHANGED.x - pad) * 8, (CHANGED.y - pad) * 8, (CHANGED.width + 2 * pad) * 8, (CHANGED.height + 2 * pad) * 8]),
        `800 %: the region box is around the changed pixels (${boxAt})`);
      await shot(page, "viewer-pixels-800-desktop");
      await page.keyboard.press("1");
      await page.keyboard.press("r");  // the boxes off: every pixel shows
      const one = await readBack();
      const c1 = compare(one.px, true, 1);
      check(one.px.w === SIZE && /^100 %$/.test((await viewerState(page)).zoom) && c1.bad === 0, `1:1: one screen pixel per image pixel (${c1.bad} wrong)`);
    }
    // A long page fits the width and scrolls with the wheel, every pane in
    // step, the bar staying in view; Ctrl + wheel zooms.
    const tall = byPath.get("pixels/tall.png");
    check(tall && tall.status === "failed", "the report holds the long page pixels/tall.png");
    if (tall) {
      await openHash(page, { item: tall.path, mode: "side" });
      await loadedImages(page);
      const panes = () => page.$$eval("#viewer .pane .viewport", (vps) => vps.map((vp) => {
        const v = vp.getBoundingClientRect(), c = vp.querySelector(".canvas").getBoundingClientRect();
        return { vw: vp.clientWidth, cw: c.width, top: c.top - v.top - vp.clientTop };
      }));
      const before = await panes();
      const vp = await page.$eval("#viewer .viewport", (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
      await page.mouse.move(vp.x, vp.y);
      for (let k = 0; k < 5; k++) await page.mouse.wheel({ deltaY: 400 });
      await frames(page);
      const after = await panes();
      const barTop = await page.$eval("#viewer .vbar", (b) => b.getBoundingClientRect().top);
      const zoomAfterWheel = (await viewerState(page)).zoom;
      check(before.every((p) => Math.abs(p.cw - p.vw) < 1 && p.top === 0) && after.every((p) => p.top === after[0].top && p.top < -1000) && barTop === 0 && /^Fit/.test(zoomAfterWheel),
        `a long page fits the width and the wheel scrolls every pane in step (${JSON.stringify(before[0])} → ${JSON.stringify(after.map((p) => p.top))}, ${zoomAfterWheel})`);
      await shot(page, "viewer-tall-scrolled-desktop");
      await page.keyboard.down("Control");
      await page.mouse.wheel({ deltaY: -300 });
      await page.keyboard.up("Control");
      const zoomed = (await viewerState(page)).zoom;
      check(!/^Fit/.test(zoomed) && parseFloat(zoomed) > parseFloat(zoomAfterWheel.replace(/^Fit /, "")), `Ctrl + wheel zooms (${zoomAfterWheel} → ${zoomed})`);
    }
  }

  // ---- approving: the panel's command, run for real ------------------------------------------------
  if (ovimar) {
    const copy = join(outDir, "approve_expected");
    rmSync(copy, { recursive: true, force: true });
    execFileSync("cp", ["-a", join(trees, "expected"), copy]);  // names that are not UTF-8 included
    const chosen = ['login/button "primary".png', "caf%E9 menu.png", "new/banner.png"].map((p) => byPath.get(p));
    const untouched = report.items.filter((i) => (i.status === "failed" || i.status === "new") && !chosen.includes(i));
    check(chosen.every(Boolean), "the batch report has the items to approve");
    const p = await newPage();
    await p.goto(pageUrl, { waitUntil: "load" });
    await p.evaluate(() => localStorage.clear());
    await p.reload({ waitUntil: "load" });
    // One by its checkbox, one by x in the viewer, one by "select all shown" over a search.
    await p.click(`#list .row[data-path="${chosen[0].path.replace(/"/g, '\\"')}"] input.pick`);
    await openHash(p, { item: chosen[1].path });
    await p.keyboard.press("x");
    await p.keyboard.press("Escape");
    await p.type("#search", "banner");
    await p.click("#select-all");
    await p.$eval("#search", (e) => { e.value = ""; e.dispatchEvent(new Event("input")); });
    await p.click("#approve-open");
    const prefilled = await p.$eval("#a-dir", (e) => e.value);
    check(prefilled === report.expected_dir, `EXPECTED_DIR is pre-filled with the run's path (${JSON.stringify(prefilled)})`);
    // A path typed as seen from the report folder: the panel finds the tree
    // from there and offers the command to run inside the report folder.
    const rel = relative(resolve(reportDir), copy);
    await p.$eval("#a-dir", (e) => { e.value = ""; });
    await p.type("#a-dir", rel);
    await p.waitForFunction(() => !document.querySelector("#approve .inside").hidden, { timeout: 5000 }).catch(() => {});
    const command = await p.$eval("#a-inside", (e) => e.closest(".inside").hidden ? "" : e.value);
    check(command.startsWith("ovimar approve . --expected ") && chosen.every((i) => command.includes(i.path.split("%")[0])), `the command to run inside the report folder: ${command}`);
    // The copy button: the clipboard is refused from file://, so the text is selected instead.
    await p.click("#a-copy");
    await sleep(200);
    const copied = await p.evaluate(() => ({ status: document.querySelector("#approve .copied").textContent,
      selected: document.activeElement.id === "a-command" && document.activeElement.selectionEnd - document.activeElement.selectionStart === document.activeElement.value.length }));
    check(/Copied/.test(copied.status) || copied.selected, `copy: ${copied.status}`);
    // The saved list, as bytes.
    const href = await p.$eval("#a-save", (a) => a.href);
    const listBytes = Buffer.from(href.slice(href.indexOf(",") + 1).split(/(%[0-9A-Fa-f]{2})/)
      .flatMap((s) => /^%[0-9A-Fa-f]{2}$/.test(s) ? [parseInt(s.slice(1), 16)] : [...Buffer.from(s)]));
    await sleep(100);
    await p.reload({ waitUntil: "load" });
    const kept = await p.evaluate(() => ({ label: document.getElementById("approve-open").textContent,
      picked: [...document.querySelectorAll("#list .row input.pick:checked")].map((b) => b.closest(".row").dataset.path).sort() }));
    await p.click("#approve-open");
    check((await p.$eval("#a-dir", (e) => e.value)) === rel, "EXPECTED_DIR is remembered in local storage");
    check(kept.label === "Approve (3)…" && JSON.stringify(kept.picked) === JSON.stringify(chosen.map((i) => i.path).sort()),
      `the selection is kept across a reload (${kept.label}: ${kept.picked.join(", ")})`);
    await p.click("#a-clear");
    await p.keyboard.press("Escape");
    await p.reload({ waitUntil: "load" });
    const cleared = await p.evaluate(() => ({ label: document.getElementById("approve-open").textContent, picked: document.querySelectorAll("#list .row input.pick:checked").length }));
    check(cleared.label === "Approve…" && cleared.picked === 0, `"Clear the selection" clears it, also for the next load (${cleared.label}, ${cleared.picked})`);
    await p.close();

    const rawName = (path, escaped) => escaped
      ? Buffer.from(path.split(/(%[0-9A-Fa-f]{2})/).flatMap((s) => /^%[0-9A-Fa-f]{2}$/.test(s) ? [parseInt(s.slice(1), 16)] : [...Buffer.from(s)]))
      : Buffer.from(path);
    const wantList = Buffer.concat(chosen.flatMap((i) => [rawName(i.path, i.path_escaped), Buffer.from("\n")]));
    check(listBytes.equals(wantList), `the saved list for --from holds the selection's raw paths (${JSON.stringify(listBytes.toString("latin1"))})`);
    const raw = (dir, path, escaped) => Buffer.concat([Buffer.from(dir + "/"), escaped
      ? Buffer.from(path.replace(/%([0-9A-Fa-f]{2})|[^%]+|%/g, (m, h) => h ? "\0" + h : m).split(/(\0[0-9A-Fa-f]{2})/).flatMap((s) => s.startsWith("\0") ? [parseInt(s.slice(1), 16)] : [...Buffer.from(s)]))
      : Buffer.from(path)]);
    const before = new Map(untouched.map((i) => [i.path, existsSync(raw(copy, i.path, i.path_escaped)) ? readFileSync(raw(copy, i.path, i.path_escaped)) : null]));
    let ran = "";
    try {
      ran = execFileSync("sh", ["-c", command], { cwd: reportDir, env: { ...process.env, PATH: dirname(ovimar) + delimiter + process.env.PATH }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
      ran = "FAILED: " + error.stderr;
    }
    check(!ran.startsWith("FAILED"), "the command runs in a POSIX shell inside the report folder" + (ran.startsWith("FAILED") ? ": " + ran : ""));
    const updated = chosen.filter((i) => {
      const dst = raw(copy, i.path, i.path_escaped), src = raw(trees + "/actual", i.path, i.path_escaped);
      return existsSync(dst) && readFileSync(dst).equals(readFileSync(src));
    });
    check(updated.length === chosen.length, `the chosen baselines are now the actual images (${updated.map((i) => i.path).join(", ")})`);
    const same = untouched.filter((i) => {
      const now = existsSync(raw(copy, i.path, i.path_escaped)) ? readFileSync(raw(copy, i.path, i.path_escaped)) : null;
      const was = before.get(i.path);
      return now === was || (now && was && now.equals(was));
    });
    check(same.length === untouched.length, `the other baselines are left as they were (${same.length} of ${untouched.length})`);
    // As in CI: batch ran with relative paths from a checkout's root. The
    // panel's prefilled command, run in sh from that folder, approves the
    // selected items; the form for inside the report folder is not offered,
    // as the relative path does not reach the tree from there.
    {
      const ci = join(outDir, "approve_ci");
      rmSync(ci, { recursive: true, force: true });
      mkdirSync(join(ci, "suite"), { recursive: true });
      for (const side of ["expected", "actual"]) execFileSync("cp", ["-a", join(trees, side), join(ci, "suite", side)]);
      try {
        execFileSync(ovimar, ["batch", "suite/expected", "suite/actual", "--report", "suite/report", "--quiet"], { cwd: ci, stdio: "ignore" });
      } catch (error) { /* exit status 1: items fail */ }
      const cp = await newPage();
      await cp.goto(pathToFileURL(join(ci, "suite", "report", "index.html")).href, { waitUntil: "load" });
      const pick = ["caf%E9 menu.png", "new/banner.png"];
      for (const path of pick) await cp.click(`#list .row[data-path="${path}"] input.pick`);
      await cp.click("#approve-open");
      await sleep(500);
      const panel = await cp.evaluate(() => ({ command: document.getElementById("a-command").value, inside: !document.querySelector("#approve .inside").hidden,
        dir: document.getElementById("a-dir").value }));
      await shot(cp, "approve-ci-desktop");
      await cp.close();
      let failedRun = "";
      try {
        execFileSync("sh", ["-c", panel.command], { cwd: ci, env: { ...process.env, PATH: dirname(ovimar) + delimiter + process.env.PATH }, stdio: ["ignore", "pipe", "pipe"] });
      } catch (error) { failedRun = String(error.stderr); }
      const items = pick.map((path) => JSON.parse(readFileSync(join(ci, "suite", "report", "report.json"), "utf8")).items.find((i) => i.path === path));
      const done = items.filter((i) => readFileSync(raw(join(ci, "suite", "expected"), i.path, i.path_escaped)).equals(readFileSync(raw(join(ci, "suite", "actual"), i.path, i.path_escaped))));
      check(!failedRun && panel.dir === "suite/expected" && !panel.inside && panel.command.startsWith("ovimar approve '" + join(ci, "suite", "report") + "' --expected 'suite/expected' ") && done.length === pick.length,
        `the prefilled command runs as shown from the folder batch ran in: ${panel.command}${failedRun ? ": " + failedRun : ""}`);
    }

    // The same with the saved list, through --from.
    const copy2 = join(outDir, "approve_expected_from");
    rmSync(copy2, { recursive: true, force: true });
    execFileSync("cp", ["-a", join(trees, "expected"), copy2]);
    writeFileSync(join(outDir, "approve-list.txt"), listBytes);
    const fromCommand = "ovimar approve . --expected '" + relative(resolve(reportDir), copy2) + "' --from '" + join(resolve(outDir), "approve-list.txt") + "'";
    let ranFrom = "";
    try {
      execFileSync("sh", ["-c", fromCommand], { cwd: reportDir, env: { ...process.env, PATH: dirname(ovimar) + delimiter + process.env.PATH }, stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
      ranFrom = "FAILED: " + error.stderr;
    }
    const updatedFrom = chosen.filter((i) => {
      const dst = raw(copy2, i.path, i.path_escaped);
      return existsSync(dst) && readFileSync(dst).equals(readFileSync(raw(trees + "/actual", i.path, i.path_escaped)));
    });
    check(!ranFrom && updatedFrom.length === chosen.length, `the saved list through --from approves the same items (${updatedFrom.length} of ${chosen.length})${ranFrom ? ": " + ranFrom : ""}`);

    // A name with a line break beside the same name without it: the page's
    // command (the escaped spelling, with --escaped) and its saved list
    // (escaped too, for --escaped --from) change the named item alone.
    const nl = join(outDir, "newline");
    rmSync(nl, { recursive: true, force: true });
    const before1 = readFileSync(raw(trees + "/expected", chosen[0].path, chosen[0].path_escaped));
    const after1 = readFileSync(raw(trees + "/actual", chosen[0].path, chosen[0].path_escaped));
    for (const [side, bytes] of [["expected", before1], ["actual", after1]]) {
      mkdirSync(join(nl, side), { recursive: true });
      for (const name of ["a\nb.png", "ab.png"]) writeFileSync(join(nl, side, name), bytes);
    }
    try {
      execFileSync(ovimar, ["batch", join(nl, "expected"), join(nl, "actual"), "--report", join(nl, "report"), "--quiet"], { stdio: "ignore" });
    } catch (error) { /* exit status 1: both fail */ }
    const np = await newPage();
    await np.goto(pathToFileURL(join(nl, "report", "index.html")).href, { waitUntil: "load" });
    await np.click('#list .row[data-path="a%0Ab.png"] input.pick');
    await np.click("#approve-open");
    await np.$eval("#a-dir", (e) => { e.value = ""; });
    await np.type("#a-dir", "../baseline");
    const nlCommand = await np.$eval("#a-command", (e) => e.value);
    const nlFrom = await np.$eval("#a-from", (e) => e.textContent);
    const nlHref = await np.$eval("#a-save", (a) => a.href);
    await np.close();
    check(!nlCommand.includes("\n") && nlCommand.includes("--escaped") && nlCommand.includes("'a%0Ab.png'"), `the command names a line break in the escaped spelling: ${JSON.stringify(nlCommand)}`);
    const nlList = decodeURIComponent(nlHref.slice(nlHref.indexOf(",") + 1));
    check(nlList === "a%0Ab.png\n" && nlFrom.includes("--escaped --from FILE"), `the saved list is escaped for --escaped --from: ${JSON.stringify(nlList)}, ${nlFrom}`);
    for (const [how, cmd] of [["command", nlCommand], ["list", "ovimar approve . --expected ../baseline --escaped --from ../list.txt"]]) {
      rmSync(join(nl, "baseline"), { recursive: true, force: true });
      execFileSync("cp", ["-a", join(nl, "expected"), join(nl, "baseline")]);
      writeFileSync(join(nl, "list.txt"), nlList);
      let failed = "";
      try {
        execFileSync("sh", ["-c", cmd], { cwd: join(nl, "report"), env: { ...process.env, PATH: dirname(ovimar) + delimiter + process.env.PATH }, stdio: ["ignore", "pipe", "pipe"] });
      } catch (error) { failed = String(error.stderr); }
      const named = readFileSync(join(nl, "baseline", "a\nb.png")), other = readFileSync(join(nl, "baseline", "ab.png"));
      check(!failed && named.equals(after1) && other.equals(before1), `the page's ${how} approves 'a<LF>b.png' and leaves 'ab.png' as it was${failed ? ": " + failed : ""}`);
    }
  }

  // ---- the benchmark: 1,000, 5,000 and 20,000 items ------------------------------------------------
  if (ovimar) {
    const html = readFileSync(join(reportDir, "index.html"), "utf8");
    const open = '<script id="report-data" type="application/json">';
    const start = html.indexOf(open) + open.length, end = html.indexOf("</script>", start);
    const results = [];
    const bench = join(outDir, "bench");
    for (const n of [1000, 5000, 20000]) {
      const template = report.items.filter((i) => i.status !== "error");
      const items = [];
      const totals = { items: n, passed: 0, failed: 0, new: 0, missing: 0, error: 0, accepted: 0 };
      for (let k = 0; k < n; k++) {
        const t = template[k % template.length];
        const item = JSON.parse(JSON.stringify(t));
        item.path = "suite-" + (k % 97) + "/page-" + k + "/" + t.path;
        for (const key of ["expected_image", "actual_image", "diff_image", "overlay_image", "thumb_image"]) if (item[key]) item[key] = "../../report/" + item[key];
        items.push(item);
        totals[item.accepted && item.status !== "error" ? "accepted" : item.status]++;
      }
      // Without indentation, as the host writes report.json into the page.
      const data = JSON.stringify({ ...report, items, totals }).replace(/</g, "\\u003c");
      const dir = join(bench, String(n));
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, "index.html"), html.slice(0, start) + data + html.slice(end));
      // The load is timed three times (the median is kept): the machine may be busy.
      const p = await newPage();
      const loads = [];
      for (let run = 0; run < 3; run++) {
        await p.goto(pathToFileURL(join(dir, "index.html")).href, { waitUntil: "load" });
        await frames(p);
        loads.push(await p.evaluate(() => ({ script: performance.getEntriesByName("ovimar-first-row")[0].startTime,
          start: performance.getEntriesByName("ovimar-script")[0].startTime,
          paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
          rows: document.querySelectorAll("#list .row").length, thumbs: document.querySelectorAll("#list .row img.thumbnail").length,
          count: document.getElementById("count-all").textContent })));
      }
      const first = loads.sort((a, b) => a.script - b.script)[1];
      const search = await p.evaluate(async (needle) => {
        document.querySelector('.stat[data-status="all"]').click();  // the list opens on the items to review
        const input = document.getElementById("search");
        const times = [];
        for (let k = 1; k <= needle.length; k++) {
          input.value = needle.slice(0, k);
          const t0 = performance.now();
          input.dispatchEvent(new Event("input"));
          await new Promise((done) => requestAnimationFrame(() => done()));
          times.push(performance.now() - t0);
        }
        const rows = [...document.querySelectorAll("#list .row")].map((r) => r.dataset.path);
        input.value = ""; input.dispatchEvent(new Event("input"));
        return { last: times[times.length - 1], rows };
      }, "page-" + (n - 7) + "/");
      const scroll = await p.evaluate(async () => {
        const t0 = performance.now();
        window.scrollTo(0, document.documentElement.scrollHeight);
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const rows = [...document.querySelectorAll("#list .row")].map((r) => +r.dataset.index);
        return { ms: performance.now() - t0, last: Math.max(...rows) };
      });
      const session = await p.createCDPSession();
      await session.send("HeapProfiler.collectGarbage");
      const metrics = await p.metrics();
      const heap = metrics.JSHeapUsedSize / 1048576;
      check(first.rows > 0 && first.thumbs > 0 && first.thumbs <= first.rows && first.rows < 100 && first.count === n.toLocaleString("en-US") && search.rows.length === 1 && search.rows[0].includes("page-" + (n - 7) + "/") && scroll.last === n - 1,
        `benchmark ${n} items (${first.rows} rows drawn, ${first.thumbs} thumbnails): first row ${first.script.toFixed(0)} ms (script from ${first.start.toFixed(0)} ms), search ${search.last.toFixed(1)} ms, scroll to the last item ${scroll.ms.toFixed(1)} ms, heap ${heap.toFixed(1)} MB`);
      results.push({ items: n, first_row_ms: Math.round(first.script), first_paint_ms: first.paint && Math.round(first.paint),
        search_ms: +search.last.toFixed(1), scroll_to_last_ms: +scroll.ms.toFixed(1), js_heap_mb: +heap.toFixed(1),
        page_mb: +(readFileSync(join(dir, "index.html")).length / 1048576).toFixed(1) });
      if (n === 20000) await shot(p, "list-20000-desktop");
      await p.close();
    }
    writeFileSync(join(outDir, "page_bench.json"), JSON.stringify(results, null, 2) + "\n");
    const md = ["| items | page size | first row drawn, with counts | search: last keystroke to results | scroll first to last item | JS heap |",
      "|---:|---:|---:|---:|---:|---:|"].concat(results.map((r) => `| ${r.items.toLocaleString("en-US")} | ${r.page_mb} MB | ${r.first_row_ms} ms | ${r.search_ms} ms | ${r.scroll_to_last_ms} ms | ${r.js_heap_mb} MB |`));
    writeFileSync(join(outDir, "page_bench.md"), md.join("\n") + "\n");
    console.log(md.join("\n"));
    if (!process.env.OVIMAR_KEEP_BENCH) rmSync(bench, { recursive: true, force: true });
  }

  check(problems.length === 0, "no console errors" + (problems.length ? ":\n  " + problems.join("\n  ") : ""));
  console.log("screenshots: " + screens);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
