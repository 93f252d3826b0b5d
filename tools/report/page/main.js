// The batch report page: the summary (which is the status filter), the
// search, the virtualised list, the viewer, approving, key help and the
// state in the URL's hash (#item=PATH&mode=MODE&zoom=Z).
import { el, count } from "./util.js";
import { STATUSES, loadReport, lowerPaths, approvable } from "./data.js";
import { createList } from "./list.js";
import { createViewer, MODES } from "./viewer.js";
import { createApprove } from "./approve.js";

performance.mark("ovimar-script");
const report = loadReport(document.getElementById("report-data").textContent);
const $ = (id) => document.getElementById(id);
let filter = "all", query = "", shown = report.sorted;

// ---- header -------------------------------------------------------------------
const verdict = $("verdict");
verdict.textContent = report.ok ? "passed" : "failed";
verdict.className = "verdict " + (report.ok ? "ok" : "bad");
$("dirs").append("Expected ", el("code", { text: report.expected_dir }), " against actual ", el("code", { text: report.actual_dir }),
  report.shard.count > 1 ? " · shard " + report.shard.index + " of " + report.shard.count : "",
  " · ovimar " + report.ovimar_version);
const g = report.gates, gates = [];
if (g.max_diff_pixels !== null) gates.push("max-diff-pixels " + g.max_diff_pixels);
if (g.max_diff_ratio !== null) gates.push("max-diff-ratio " + g.max_diff_ratio);
if (g.min_similarity !== null) gates.push("min-similarity " + g.min_similarity);
if (g.min_perceptual !== null) gates.push("min-perceptual " + g.min_perceptual);
if (g.fail_on_size_change) gates.push("fail-on-size-change");
if (g.fail_on_new) gates.push("fail-on-new");
if (g.fail_on_missing) gates.push("fail-on-missing");
const o = report.options || {};
const rule = typeof o.threshold === "number"
  ? "pixels differ beyond colour threshold " + o.threshold + (o.antialiasing === "ignore" ? ", anti-aliasing ignored" : "")
  : "pixels differ from 3 levels in a channel";
$("gates").textContent = "Gates: " + (gates.length ? gates.join(" · ") : "none") + " · Rule: " + rule;

const summary = $("summary");
for (const status of ["all"].concat(STATUSES)) {
  const n = status === "all" ? report.totals.items : report.totals[status] || 0;
  summary.append(el("button", { type: "button", class: "stat s-" + status + (n === 0 ? " zero" : ""), "data-status": status,
    "aria-pressed": status === "all" ? "true" : "false", onclick: () => { filter = status; refilter(true); } }, [
    el("span", { class: "count", id: "count-" + status, text: String(n) }),
    el("span", { class: "label", text: status === "all" ? "items" : status })]));
}

// ---- list, viewer, approving --------------------------------------------------
const live = $("live");
let liveTimer = 0;
function announce(text) {
  clearTimeout(liveTimer);
  liveTimer = setTimeout(() => { live.textContent = text; }, 150);
}
const bar = document.querySelector(".bar");
const approve = createApprove({ report, root: $("approve"), onClose: closeApprove,
  onChange: (n) => { $("approve-open").textContent = n ? "Approve (" + n + ")…" : "Approve…"; } });
const list = createList({ box: $("list"), isSelected: (item) => approve.has(item), onSelect: select,
  onOpen: (item) => openItem(item), stickyHeight: () => bar.getBoundingClientRect().height });
const viewer = createViewer({ root: $("viewer"), isSelected: (item) => approve.has(item), onSelect: select,
  onClose: closeViewer, onStep: stepItem, onState: writeHash, announce });

function select(item, on) {
  if (!approvable(item)) {
    announce(item.path + " cannot be approved: only failed and new items with an actual image can");
    return;
  }
  approve.set(item, on);
  list.refresh(item);
  viewer.syncPick();
  announce((on ? "Selected " : "Unselected ") + item.path + ": " + approve.size() + " selected");
}

function refilter(announceIt) {
  const q = query.toLowerCase();
  if (q) lowerPaths(report);
  shown = filter === "all" && !q ? report.sorted
    : report.sorted.filter((item) => (filter === "all" || item.shown === filter) && (!q || item.lower.includes(q)));
  list.set(shown);
  for (const b of summary.querySelectorAll(".stat")) b.setAttribute("aria-pressed", b.dataset.status === filter ? "true" : "false");
  const text = shown.length === report.items.length ? count.format(shown.length) + " items"
    : count.format(shown.length) + " of " + count.format(report.items.length) + " items";
  $("shown").textContent = text;
  $("empty").hidden = shown.length > 0;
  $("select-all").disabled = !shown.some(approvable);
  if (announceIt) announce("Showing " + text + (filter === "all" ? "" : ", " + filter) + (q ? ", matching " + query : ""));
  performance.mark("ovimar-list");
}

$("search").addEventListener("input", (e) => { query = e.target.value; refilter(true); });
$("select-all").addEventListener("click", () => {
  let n = 0;
  for (const item of shown) if (approvable(item) && !approve.has(item)) { approve.set(item, true); n++; }
  list.redraw();
  announce("Selected " + n + " more: " + approve.size() + " selected");
});
$("approve-open").addEventListener("click", openApprove);
$("help-open").addEventListener("click", openHelp);

// ---- opening and closing -------------------------------------------------------
const background = [document.querySelector("header"), bar, document.querySelector("main")];
let returnFocus = null;
function setInert() {
  const viewing = viewer.isOpen(), over = approve.isOpen() || !$("help").hidden;
  for (const part of background) part.inert = viewing || over;
  $("viewer").inert = over;
  document.body.classList.toggle("viewing", viewing);
}
function openItem(item, view) {
  if (!viewer.isOpen()) returnFocus = document.activeElement;
  viewer.open(item, view);
  setInert();
  const i = list.indexOf(item);
  if (i >= 0) list.focus(i);
  $("viewer").querySelector(".close").focus({ preventScroll: true });
  writeHash();
}
function closeViewer() {
  viewer.close();
  setInert();
  writeHash();
  const i = list.current();
  if (i >= 0) list.focus(i);
  else if (returnFocus) returnFocus.focus();
}
function stepItem(delta) {
  const item = viewer.state.item;
  let order = shown, i = shown.indexOf(item);
  if (i < 0) { order = report.sorted; i = order.indexOf(item); }
  const next = order[i + delta];
  if (!next) { announce(delta > 0 ? "This is the last item" : "This is the first item"); return; }
  openItem(next);
  announce(next.shown + ": " + next.path);
}
let panelReturn = null;
function openApprove() { panelReturn = document.activeElement; approve.open(); setInert(); }
function closeApprove() { approve.close(); setInert(); if (panelReturn) panelReturn.focus(); }
function openHelp() { panelReturn = document.activeElement; $("help").hidden = false; setInert(); $("help-close").focus(); }
function closeHelp() { $("help").hidden = true; setInert(); if (panelReturn) panelReturn.focus(); }
$("help-close").addEventListener("click", closeHelp);

// ---- keys -------------------------------------------------------------------------
document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const t = e.target;
  const typing = t && (t.tagName === "TEXTAREA" || (t.tagName === "INPUT" && !["checkbox", "radio", "button", "range"].includes(t.type)));
  if (e.key === "Escape") {
    if (!$("help").hidden) closeHelp();
    else if (approve.isOpen()) closeApprove();
    else if (viewer.isOpen()) closeViewer();
    else if (typing) t.blur();
    else return;
    e.preventDefault();
    return;
  }
  if (typing) return;
  if (e.key === "?") { if ($("help").hidden) openHelp(); else closeHelp(); e.preventDefault(); return; }
  if (!$("help").hidden || approve.isOpen()) return;
  if (e.key === "a") { openApprove(); e.preventDefault(); return; }
  if (viewer.isOpen()) {
    const item = viewer.state.item;
    if (e.key === "j") stepItem(1);
    else if (e.key === "k") stepItem(-1);
    else if (e.key === "x") { if (approvable(item)) select(item, !approve.has(item)); }
    else if (!(t && t.type === "range") && viewer.key(e)) { /* used */ }
    else return;
    e.preventDefault();
    return;
  }
  const cur = shown[list.current()];
  if (e.key === "j" || e.key === "ArrowDown") list.move(1);
  else if (e.key === "k" || e.key === "ArrowUp") list.move(-1);
  else if (e.key === "x" && cur) select(cur, !approve.has(cur));
  else if (e.key === "/") $("search").focus();
  else return;
  e.preventDefault();
});

// ---- the state in the hash ----------------------------------------------------------
function writeHash() {
  const p = new URLSearchParams();
  if (filter !== "all") p.set("filter", filter);
  if (query) p.set("q", query);
  const s = viewer.state;
  if (viewer.isOpen()) {
    p.set("item", s.item.path);
    p.set("mode", s.mode);
    p.set("zoom", String(s.zoom));
    if (s.zoom !== "fit") { p.set("x", String(Math.round(s.x))); p.set("y", String(Math.round(s.y))); }
  }
  const hash = p.toString();
  if (hash !== location.hash.slice(1)) history.replaceState(null, "", hash ? "#" + hash : location.pathname + location.search);
}
function readHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  const f = p.get("filter");
  filter = f && (f === "all" || STATUSES.includes(f)) ? f : "all";
  query = p.get("q") || "";
  $("search").value = query;
  refilter(false);
  const item = p.get("item") !== null ? report.byPath.get(p.get("item")) : null;
  if (!item) { if (viewer.isOpen()) closeViewer(); return; }
  // What the hash leaves out is the default view: the difference, fitted.
  const view = { mode: "diff", zoom: "fit" };
  const mode = p.get("mode");
  if (mode && MODES.some((m) => m[0] === mode)) view.mode = mode;
  const z = p.get("zoom");
  if (z !== null && z !== "fit" && Number(z) > 0) view.zoom = Math.min(6400, Math.max(2, Number(z)));
  if (p.get("x") !== null && p.get("y") !== null && view.zoom !== "fit") { view.x = Number(p.get("x")) || 0; view.y = Number(p.get("y")) || 0; }
  openItem(item, view);
}
window.addEventListener("hashchange", readHash);
readHash();
performance.mark("ovimar-first-row");
