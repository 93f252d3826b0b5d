// The report's items as the page shows them: worst first, with their
// shown status, canvas and the texts of their numbers.
import { count, percent, ratio, size } from "./util.js";

export const STATUSES = ["error", "failed", "missing", "new", "accepted", "passed"];
const RANK = { error: 0, failed: 1, missing: 2, new: 3, accepted: 4, passed: 5 };

// An item accepted by --update (or approve) passes, whatever was measured;
// its measured status stays in item.status.
export function shownStatus(item) { return item.accepted && item.status !== "error" ? "accepted" : item.status; }

// Failed and new items with an actual image can be approved into the
// baseline (as `ovimar approve` accepts them); accepted ones already are.
export function approvable(item) {
  return (item.status === "failed" || item.status === "new") && !!item.actual_image && !item.accepted;
}

// Worst first: by shown status, then the lowest similarity, the largest
// share of differing pixels, and last the report's own order (by path, in
// byte order). The keys go into typed arrays first: sorting 20,000 items
// then takes a few milliseconds.
export function loadReport(text) {
  const report = JSON.parse(text);
  const items = report.items, n = items.length;
  const rank = new Uint8Array(n), sim = new Float64Array(n), rat = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const item = items[i];
    item.shown = shownStatus(item);
    rank[i] = RANK[item.shown] ?? 0;
    sim[i] = item.similarity === null ? Infinity : item.similarity;
    rat[i] = item.diff_ratio === null ? -Infinity : item.diff_ratio;
  }
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => rank[a] - rank[b] || (sim[a] < sim[b] ? -1 : sim[a] > sim[b] ? 1 : 0) ||
    (rat[a] > rat[b] ? -1 : rat[a] < rat[b] ? 1 : 0) || a - b);
  report.sorted = new Array(n);
  for (let i = 0; i < n; i++) report.sorted[i] = items[order[i]];
  report.byPath = new Map();
  for (const item of items) report.byPath.set(item.path, item);
  return report;
}

// The lower-case paths for the search, made on the first search.
export function lowerPaths(report) {
  if (report.lowered) return;
  for (const item of report.items) item.lower = item.path.toLowerCase();
  report.lowered = true;
}

// The canvas the regions and masks are given on: the larger of the two
// images in each direction (the difference image's size).
export function canvasOf(item) {
  const e = item.expected_size, a = item.actual_size;
  if (e && a) return [Math.max(e[0], a[0]), Math.max(e[1], a[1])];
  return e || a || null;
}

export function failureText(item, f) {
  switch (f.gate) {
    case "max-diff-pixels": return f.gate + ": " + count.format(f.value) + (f.value === 1 ? " differing pixel, limit " : " differing pixels, limit ") + count.format(f.limit);
    case "max-diff-ratio": return f.gate + ": ratio " + f.value + ", limit " + f.limit;
    case "min-similarity": return f.gate + ": similarity " + f.value + ", limit " + f.limit;
    case "min-perceptual": return f.gate + ": perceptual similarity " + f.value + ", limit " + f.limit;
    case "fail-on-size-change": return f.gate + ": " + size(item.expected_size) + " became " + size(item.actual_size);
    case "fail-on-new": return f.gate + ": no expected image";
    case "fail-on-missing": return f.gate + ": no actual image";
    default: return f.gate + ": " + f.value + ", limit " + f.limit;
  }
}

export function regionsTotal(item) {
  const regions = item.regions || [];
  return item.regions_total === undefined || item.regions_total === null ? regions.length : item.regions_total;
}

// The numbers of an item as [label, value] pairs.
export function numbers(item) {
  const out = [];
  // What the gates counted leads when it is not the exact rule's count
  // (under a colour threshold, or outside masks).
  if (typeof item.counted_pixels === "number" && item.counted_pixels !== item.different_pixels)
    out.push(["Counted pixels", count.format(item.counted_pixels) + (typeof item.total_pixels === "number" ? " of " + count.format(item.total_pixels) : "")]);
  if (typeof item.antialiased_pixels === "number" && item.antialiased_pixels > 0)
    out.push(["Anti-aliasing ignored", count.format(item.antialiased_pixels) + " pixels"]);
  if (item.similarity !== null) out.push(["Similarity", percent(item.similarity)]);
  if (item.different_pixels !== null && item.total_pixels !== null)
    out.push(["Differing pixels", count.format(item.different_pixels) + " of " + count.format(item.total_pixels) + " (" + ratio(item.diff_ratio) + ")"]);
  if (item.perceptual !== null) out.push(["Perceptual", percent(item.perceptual)]);
  if (typeof item.different_pixels_outside_masks === "number")
    out.push(["Outside masks", count.format(item.different_pixels_outside_masks) + " differing"]);
  if (item.regions && item.regions.length) {
    const total = regionsTotal(item);
    out.push(["Regions", count.format(total) + (total === item.regions.length ? "" : " (" + item.regions.length + " largest listed)")]);
  }
  if (item.masks && item.masks.length) out.push(["Masked", item.masks.length === 1 ? "1 area" : item.masks.length + " areas"]);
  if (item.expected_size || item.actual_size) {
    const e = item.expected_size, a = item.actual_size;
    if (!a) out.push(["Expected size", size(e)]);
    else if (!e) out.push(["Actual size", size(a)]);
    else out.push(["Size", e[0] === a[0] && e[1] === a[1] ? size(e) : size(e) + " → " + size(a)]);
  }
  return out;
}

export function acceptedNote(item) {
  return item.status === "new" ? "new: added to the baseline" : item.status === "missing" ? "missing: removed from the baseline"
    : item.status + ": the baseline was replaced by the actual image";
}
