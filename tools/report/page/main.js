// The batch report page: the summary (which is the status filter), the
// search, the virtualised list, the viewer, approving, key help and the
// state in the URL's hash (#item=PATH&mode=MODE&zoom=PERCENT&cx=X&cy=Y).
// Opening an item is a step in the browser's history, so Back returns to
// the list; changes within the viewer replace that step.
import { el, count } from "./util.js";
import { STATUSES, loadReport, lowerPaths, approvable, toReview, ruleText, changedBelowRule } from "./data.js";
import { createList } from "./list.js";
import { createViewer, MODES, MIN_ZOOM, MAX_ZOOM } from "./viewer.js";
import { createApprove } from "./approve.js";

performance.mark("ovimar-script");
const report = loadReport(document.getElementById("report-data").textContent);
const $ = (id) => document.getElementById(id);
// The list opens on what needs a look (errors, failures, new and missing
// items) when there is any; "all" is a click or the key t away.
const reviewCount = report.sorted.reduce((n, item) => n + (toReview(item) ? 1 : 0), 0);
const defaultFilter = reviewCount > 0 ? "review" : "all";
const FILTERS = ["review", "all"].concat(STATUSES);
let filter = defaultFilter, query = "", shown = report.sorted;
const matches = (item) => filter === "all" || (filter === "review" ? toReview(item) : item.shown === filter);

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
const below = report.items.reduce((n, item) => n + (changedBelowRule(item) ? 1 : 0), 0);
$("gates").textContent = "Gates: " + (gates.length ? gates.join(" · ") : "none");
$("rule").textContent = "Rule: " + ruleText(report) + "." + (below ? " " + count.format(below) +
  (below === 1 ? " passed item changed below the rule." : " passed items changed below the rule.") : "");

const summary = $("summary");
for (const status of FILTERS) {
  const n = status === "all" ? report.totals.items : status === "review" ? reviewCount : report.totals[status] || 0;
  if (status === "review" && n === 0) continue;
  summary.append(el("button", { type: "button", class: "stat s-" + status + (n === 0 ? " zero" : ""), "data-status": status,
    "aria-pressed": status === filter ? "true" : "false", onclick: () => { filter = status; refilter(true); writeHash(); } }, [
    el("span", { class: "count", id: "count-" + status, text: count.format(n) }),
    el("span", { class: "label", text: status === "all" ? "items" : status === "review" ? "to review" : status })]));
}

// ---- list, viewer, approving --------------------------------------------------
const live = $("live");
let liveTimer = 0;
function announce(text) {
  clearTimeout(liveTimer);
  liveTimer = setTimeout(() => { live.textContent = text; }, 150);
}
// A message that is also shown for a few seconds (the end of the list).
let noticeTimer = 0;
function notice(text) {
  announce(text);
  const t = $("notice");
  t.textContent = text;
  t.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { t.hidden = true; }, 4000);
}
function endText(delta) {
  const name = filter === "all" ? "items" : filter === "review" ? "items to review" : filter + " items";
  const other = filter === "all" ? "" : filter === "review" ? "; t shows all items" : "; the summary's buttons show the others";
  return (delta > 0 ? "The end of the " : "The start of the ") + count.format(shown.length) + " " + name + (query ? " matching the search" : "") + other;
}
const bar = document.querySelector(".bar");
const approve = createApprove({ report, root: $("approve"), onClose: closeApprove, approvable,
  onClear: () => { approve.clear(); list.redraw(); viewer.syncPick(); announce("The selection is cleared"); },
  onChange: (n) => { $("approve-open").textContent = n ? "Approve (" + count.format(n) + ")…" : "Approve…"; } });
const list = createList({ box: $("list"), isSelected: (item) => approve.has(item), onSelect: select,
  onOpen: (item) => openItem(item, null, "push"), stickyHeight: () => bar.getBoundingClientRect().height, onEnd: (d) => notice(endText(d)) });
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
    : report.sorted.filter((item) => matches(item) && (!q || item.lower.includes(q)));
  list.set(shown);
  for (const b of summary.querySelectorAll(".stat")) b.setAttribute("aria-pressed", b.dataset.status === filter ? "true" : "false");
  const text = shown.length === report.items.length ? count.format(shown.length) + " items"
    : count.format(shown.length) + " of " + count.format(report.items.length) + " items";
  $("shown").textContent = text;
  $("empty").hidden = shown.length > 0;
  $("select-all").disabled = !shown.some(approvable);
  if (announceIt) announce("Showing " + text + (filter === "all" ? "" : filter === "review" ? ", to review" : ", " + filter) + (q ? ", matching " + query : ""));
  performance.mark("ovimar-list");
}

$("search").addEventListener("input", (e) => { query = e.target.value; refilter(true); writeHash(); });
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
// history: "push" (a new step: opening from the list), else the current
// step is replaced.
function openItem(item, view, how) {
  const wasOpen = viewer.isOpen();
  if (!wasOpen) returnFocus = document.activeElement;
  if (!wasOpen && how === "push") rememberScroll();
  viewer.open(item, view);
  setInert();
  const i = list.indexOf(item);
  if (i >= 0) list.focus(i);
  $("viewer").querySelector(".close").focus({ preventScroll: true });
  writeHash(!wasOpen && how === "push");
}
// The list's scroll position, kept in its history step for Back.
function rememberScroll() {
  history.replaceState({ ...(history.state || {}), scroll: window.scrollY }, "", location.href);
}
function closeViewer(fromHistory) {
  // A viewer opened from the list goes back to the list's own step.
  if (!fromHistory && history.state && history.state.opened) { history.back(); return; }
  viewer.close();
  setInert();
  if (!fromHistory) writeHash();
  const i = list.current();
  if (i >= 0) list.focus(i);
  else if (returnFocus) returnFocus.focus();
  const scroll = history.state && history.state.scroll;
  if (typeof scroll === "number") window.scrollTo(0, scroll);
}
function stepItem(delta) {
  const item = viewer.state.item;
  let order = shown, i = shown.indexOf(item);
  if (i < 0) { order = report.sorted; i = order.indexOf(item); }
  const next = order[i + delta];
  if (!next) { notice(endText(delta)); return; }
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
    else if (viewer.isOpen()) closeViewer(false);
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
  else if (e.key === "Enter" && cur && !(t && t.closest && t.closest("button, a, input"))) openItem(cur, null, "push");
  else if (e.key === "t") { filter = filter === "all" ? defaultFilter : "all"; refilter(true); writeHash(); }
  else return;
  e.preventDefault();
});

// ---- the state in the hash ----------------------------------------------------------
// #filter=F&q=TEXT&item=PATH&mode=MODE&zoom=PERCENT&cx=X&cy=Y&region=N: zoom
// in per cent (100: exact pixels), cx, cy the image pixel at the view's
// centre, region the selected region's number (from 1). Links of earlier
// pages, with x, y (the view's top-left corner), still open where they did.
let handled = null;
function writeHash(push) {
  const p = new URLSearchParams();
  if (filter !== defaultFilter) p.set("filter", filter);
  if (query) p.set("q", query);
  if (viewer.isOpen()) {
    const v = viewer.view();
    p.set("item", viewer.state.item.path);
    p.set("mode", v.mode);
    p.set("zoom", String(v.zoom));
    if ("cx" in v) { p.set("cx", String(v.cx)); p.set("cy", String(v.cy)); }
    if ("region" in v) p.set("region", String(v.region + 1));
  }
  const hash = p.toString();
  handled = hash;
  const target = hash ? "#" + hash : location.pathname + location.search;
  if (push) history.pushState({ opened: true }, "", target);
  else if (hash !== location.hash.slice(1)) history.replaceState(history.state, "", target);
}
function readHash() {
  const raw = location.hash.slice(1);
  if (raw === handled) return;
  handled = raw;
  const p = new URLSearchParams(raw);
  const f = p.get("filter");
  filter = f && FILTERS.includes(f) && !(f === "review" && reviewCount === 0) ? f : defaultFilter;
  query = p.get("q") || "";
  $("search").value = query;
  refilter(false);
  const wanted = p.get("item");
  const item = wanted !== null ? report.byPath.get(wanted) : null;
  if (!item) {
    if (viewer.isOpen()) closeViewer(true);
    if (wanted !== null) notice("The link names an item this report does not hold: " + wanted);
    return;
  }
  // What the hash leaves out is the default view: the difference, fitted.
  const view = { mode: "diff", zoom: "fit" };
  const mode = p.get("mode");
  if (mode && MODES.some((m) => m[0] === mode)) view.mode = mode;
  const z = p.get("zoom");
  if (z !== null && z !== "fit" && Number(z) > 0) view.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number(z)));
  const num = (k) => { const v = p.get(k); return v !== null && v !== "" && Number.isFinite(Number(v)) ? Number(v) : null; };
  if (view.zoom !== "fit" && num("cx") !== null && num("cy") !== null) { view.cx = num("cx"); view.cy = num("cy"); }
  else if (view.zoom !== "fit" && num("x") !== null && num("y") !== null) { view.x = num("x"); view.y = num("y"); }
  if (num("region") !== null) view.region = Math.round(num("region")) - 1;
  openItem(item, view);
}
window.addEventListener("popstate", readHash);
window.addEventListener("hashchange", readHash);
readHash();
if (approve.restored()) announce(count.format(approve.restored()) + " items selected before are selected again");
performance.mark("ovimar-first-row");
