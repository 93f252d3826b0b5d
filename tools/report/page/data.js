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

// The differing pixels the gates counted: under the run's rule (3 levels,
// or the colour threshold) and outside the masks. Older reports have no
// counted_pixels: then the pixels outside the masks, or all that differ.
export function gatePixels(item) {
  if (typeof item.counted_pixels === "number") return item.counted_pixels;
  if (typeof item.different_pixels_outside_masks === "number") return item.different_pixels_outside_masks;
  return typeof item.different_pixels === "number" ? item.different_pixels : null;
}
// Whether any pixel changed at all, by the rule or below it.
export function anyChange(item) {
  return (gatePixels(item) || 0) > 0 || (item.different_pixels || 0) > 0;
}
// A passed item that changed all the same: by fewer levels than the rule
// counts (its similarity below 100, no pixel counted).
export function changedBelowRule(item) {
  return item.status === "passed" && !item.accepted && typeof item.similarity === "number" && item.similarity < 100 &&
    gatePixels(item) === 0;
}

// Worst first: by shown status, then the most differing pixels (those the
// gates counted), the lowest similarity, and last the report's own order
// (by path, in byte order). The keys go into typed arrays first: sorting
// 20,000 items then takes a few milliseconds.
let byThreshold = false;  // the run counted pixels by a colour threshold
export function loadReport(text) {
  const report = JSON.parse(text);
  byThreshold = typeof (report.options || {}).threshold === "number";
  const items = report.items, n = items.length;
  const rank = new Uint8Array(n), sim = new Float64Array(n), px = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const item = items[i];
    item.shown = shownStatus(item);
    rank[i] = RANK[item.shown] ?? 0;
    sim[i] = item.similarity === null ? Infinity : item.similarity;
    const p = gatePixels(item);
    px[i] = p === null ? -Infinity : p;
  }
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => rank[a] - rank[b] || (px[a] > px[b] ? -1 : px[a] < px[b] ? 1 : 0) ||
    (sim[a] < sim[b] ? -1 : sim[a] > sim[b] ? 1 : 0) || a - b);
  report.sorted = new Array(n);
  for (let i = 0; i < n; i++) report.sorted[i] = items[order[i]];
  report.byPath = new Map();
  for (const item of items) report.byPath.set(item.path, item);
  return report;
}

// Items that need a look: errors, failures, new and missing items (not
// those accepted into the baseline).
export function toReview(item) {
  return item.shown === "error" || item.shown === "failed" || item.shown === "new" || item.shown === "missing";
}

// Which rule made a pixel differ, in words.
export function ruleText(report) {
  const o = report.options || {};
  if (typeof o.threshold === "number")
    return "a pixel differs when its colour distance passes the threshold " + o.threshold +
      (o.antialiasing === "ignore" ? " (anti-aliased pixels are not counted)" : " (anti-aliased pixels count too)");
  return "a pixel differs when a channel (red, green, blue or alpha) changed by 3 levels or more; changes of 1 or 2 levels are not counted";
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
    case "max-diff-ratio": return f.gate + ": ratio " + f.value + " (" + ratio(f.value) + "), limit " + f.limit;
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

function pixelsText(n, total) {
  return count.format(n) + (typeof total === "number" ? " of " + count.format(total) + " (" + ratio(total ? n / total : 0) + ")" : "");
}

// The numbers of an item as [label, value] pairs, the differing pixels the
// gates used first.
export function numbers(item) {
  const out = [];
  const lead = gatePixels(item), total = item.total_pixels;
  if (lead !== null) out.push(["Differing pixels", pixelsText(lead, total)]);
  // The library's count (3 levels, the whole canvas) where the gates
  // counted otherwise: under a colour threshold, or outside masks.
  if (typeof item.different_pixels === "number" && lead !== null && item.different_pixels !== lead) {
    const masked = item.masks && item.masks.length;
    out.push([byThreshold ? (masked ? "By 3 levels, masks included" : "By 3 levels") : "Masks included", count.format(item.different_pixels)]);
  }
  if (typeof item.antialiased_pixels === "number" && item.antialiased_pixels > 0)
    out.push(["Anti-aliasing ignored", count.format(item.antialiased_pixels) + " pixels"]);
  if (item.similarity !== null && item.similarity !== undefined) out.push(["Similarity", percent(item.similarity, anyChange(item))]);
  if (item.perceptual !== null && item.perceptual !== undefined) out.push(["Perceptual", percent(item.perceptual, false)]);
  if (item.regions && item.regions.length) {
    const total = regionsTotal(item);
    out.push(["Regions", count.format(total) + (total === item.regions.length ? "" : " (" + count.format(item.regions.length) + " largest listed)")]);
  }
  if (item.masks && item.masks.length) out.push(["Masked", item.masks.length === 1 ? "1 area" : count.format(item.masks.length) + " areas"]);
  if (item.expected_size || item.actual_size) {
    const e = item.expected_size, a = item.actual_size;
    if (!a) out.push(["Expected size", size(e)]);
    else if (!e) out.push(["Actual size", size(a)]);
    else out.push(["Size", e[0] === a[0] && e[1] === a[1] ? size(e) : size(e) + " → " + size(a)]);
  }
  return out;
}

// A row's line of numbers: the differing pixels and their share, the
// similarity, the regions.
export function rowSummary(item) {
  const parts = [];
  const lead = gatePixels(item);
  if (lead !== null) parts.push(count.format(lead) + (lead === 1 ? " differing pixel" : " differing pixels") +
    (typeof item.total_pixels === "number" ? " (" + ratio(item.total_pixels ? lead / item.total_pixels : 0) + ")" : ""));
  if (item.similarity !== null && item.similarity !== undefined) parts.push("similarity " + percent(item.similarity, anyChange(item)));
  const regions = regionsTotal(item);
  if (regions) parts.push(count.format(regions) + (regions === 1 ? " region" : " regions"));
  if (changedBelowRule(item)) parts.push("changed below the rule");
  if (!parts.length && (item.expected_size || item.actual_size)) parts.push(size(item.actual_size || item.expected_size));
  return parts.join(" · ");
}

export function acceptedNote(item) {
  return item.status === "new" ? "new: added to the baseline" : item.status === "missing" ? "missing: removed from the baseline"
    : item.status + ": the baseline was replaced by the actual image";
}
