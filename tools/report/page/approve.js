// Approving from the page: the selected items (kept across reloads of this
// report), and a panel with the `ovimar approve` command for them, a copy
// button, and the list as a file for --from. The command runs from the
// folder `ovimar batch` ran in (in CI, the checkout's root): it names this
// report's folder as the browser sees it and the baseline tree as the run
// recorded it. The form to run inside the report folder is offered too
// when the baseline tree's path reaches the tree from there.
import { el, shellWord, url } from "./util.js";

function stored(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
function store(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (e) { /* storage refused (private mode): the page still works */ }
}

// This report's folder as a path, from a file: address.
function reportFolder() {
  if (location.protocol !== "file:") return "";
  let path = location.pathname;
  try { path = decodeURIComponent(path); } catch (e) { /* bytes that are not UTF-8: kept escaped */ }
  const slash = path.lastIndexOf("/");
  return slash > 0 ? path.slice(0, slash) : "/";
}

export function createApprove(opts) {
  const report = opts.report;
  const selected = new Set();     // items, in the order chosen
  const root = opts.root;
  const page = location.origin + location.pathname;
  // The typed folder is kept for this page; the selection for this page as
  // written (a report written again there starts with none).
  const DIR_KEY = "ovimar.report.expected_dir " + page;
  const SELECTION_KEY = "ovimar.report.selection " + page + " " + document.lastModified;
  const recorded = report.expected_dir || "";
  const saved = stored(DIR_KEY);
  const here = reportFolder();
  const reportField = el("input", { type: "text", id: "a-report", class: "dir", autocomplete: "off", spellcheck: "false",
    value: here, placeholder: "REPORT_DIR: the report folder", oninput: () => update() });
  const dir = el("input", { type: "text", id: "a-dir", class: "dir", autocomplete: "off", spellcheck: "false",
    value: saved !== null ? saved : recorded, placeholder: "EXPECTED_DIR: the baseline folder",
    oninput: () => { store(DIR_KEY, dir.value); clearTimeout(probeTimer); probeTimer = setTimeout(probe, 250); update(); } });
  let probeTimer = 0;
  const dirNote = el("p", { class: "hint", id: "a-dir-note" });
  dir.setAttribute("aria-describedby", "a-dir-note");
  const command = el("textarea", { id: "a-command", class: "command", readonly: true, rows: 3, spellcheck: "false" });
  const commandLabel = el("label", { for: "a-command" });
  const inside = el("textarea", { id: "a-inside", class: "command", readonly: true, rows: 3, spellcheck: "false" });
  const insideBox = el("div", { class: "inside", hidden: true }, [
    el("label", { for: "a-inside", text: "Or inside the report folder (the baseline folder's path reaches it from there too):" }), inside]);
  const status = el("p", { class: "copied", role: "status" });
  const countText = el("p", { class: "acount" });
  const save = el("a", { class: "button", id: "a-save", download: "ovimar-approve.txt" }, ["Save the list for --from"]);
  const copy = el("button", { type: "button", id: "a-copy", onclick: copyCommand }, ["Copy the command"]);
  const clear = el("button", { type: "button", id: "a-clear", onclick: () => opts.onClear() }, ["Clear the selection"]);
  const fromLine = el("code", { id: "a-from" });
  const close = el("button", { type: "button", class: "close", onclick: () => opts.onClose() }, ["Close"]);
  root.append(el("div", { class: "panel" }, [
    el("div", { class: "phead" }, [el("h2", { id: "a-title", text: "Approve the selected items" }), close]),
    countText,
    el("label", { for: "a-report", text: "REPORT_DIR (this report's folder)" }),
    reportField,
    el("label", { for: "a-dir", text: "EXPECTED_DIR (the baseline tree, as ovimar batch was given it)" }),
    dir,
    dirNote,
    commandLabel,
    command,
    insideBox,
    el("div", { class: "abuttons" }, [copy, save, clear]),
    status,
    el("p", { class: "from" }, ["Or save the list and run ", fromLine, " with FILE the saved list."]),
    el("p", { class: "hint", text: "Only failed and new items can be approved. The report itself is left as it is; run ovimar batch again to see the new baseline pass." })]));

  // Whether the baseline folder's path, read from the report folder (or
  // absolute), reaches the tree: one of its images loads from there.
  let reaches = false, probeId = 0;
  const sample = report.items.find((i) => i.expected_size && (i.status === "failed" || i.status === "missing" || i.status === "passed"));
  function probe() {
    const id = ++probeId, d = dir.value.trim();
    reaches = false;
    if (!d || !sample) { update(); return; }
    const base = d.startsWith("/") ? "file://" + url(d.replace(/\/+$/, ""), false) : url(d.replace(/\/+$/, ""), false);
    const img = new Image();
    img.onload = () => { if (id === probeId) { reaches = true; update(); } };
    img.onerror = () => { if (id === probeId) { reaches = false; update(); } };
    // (A probe that fails shows in the browser's console as a file not found.)
    try { img.src = new URL(base + "/" + url(sample.path, sample.path_escaped) + "?ovimar-probe", location.href).href; } catch (e) { /* not a path */ }
  }

  // A name recorded escaped (bytes that are not UTF-8, control characters
  // such as a line break) goes into the command in report.json's escaped
  // spelling, read back by --escaped: the command stays one line of plain
  // text, whatever the bytes. With --escaped every name is in that
  // spelling, so a '%' of a name recorded as it is becomes %25.
  const spelled = (i) => i.path_escaped ? i.path : i.path.replace(/%/g, "%25");
  const anyEscaped = () => [...selected].some((i) => i.path_escaped);
  // A line of the saved list cannot hold a line break (nor a CR at its end).
  const listEscaped = () => [...selected].some((i) => i.path_escaped && /%0[AaDd]/.test(i.path));
  const word = (field, placeholder) => field.value.trim() === "" ? placeholder : shellWord(field.value.trim());
  function names() {
    const items = [...selected];
    const escaped = anyEscaped();
    const dash = items.some((i) => i.path.startsWith("-")) ? " --" : "";
    const one = (i) => shellWord(escaped ? spelled(i) : i.path);
    return (escaped ? " --escaped" : "") + dash + (items.length ? " " + items.map(one).join(" ") : "");
  }
  function text() {
    return "ovimar approve " + word(reportField, "REPORT_DIR") + " --expected " + word(dir, "EXPECTED_DIR") + names();
  }
  function insideText() { return "ovimar approve . --expected " + word(dir, "EXPECTED_DIR") + names(); }
  function update() {
    const d = dir.value.trim();
    command.value = text();
    commandLabel.textContent = d.startsWith("/") ? "Run from any folder:" : "Run from the folder ovimar batch ran in (in CI, the checkout's root):";
    insideBox.hidden = !reaches;
    inside.value = insideText();
    dirNote.textContent = d === "" ? "Give the baseline folder's path."
      : d.startsWith("/") && !reaches ? "The run named " + d + ", which this browser cannot read here: on another machine, give the baseline folder's path there."
      : !d.startsWith("/") ? "Relative to the folder ovimar batch ran in." : "";
    const n = selected.size;
    countText.textContent = n === 0 ? "No item is selected: tick items in the list, press x on one, or use Select all shown."
      : n === 1 ? "1 item selected." : n + " items selected.";
    clear.disabled = n === 0;
    // The file holds each path's raw bytes: a name recorded escaped keeps
    // its %XX, which are the URL escapes of those bytes. When a name holds
    // a line break, every line is in the escaped spelling instead (for
    // --escaped --from).
    const escapedList = listEscaped();
    const line = (i) => escapedList ? encodeURIComponent(spelled(i)) : i.path_escaped
      ? i.path.replace(/%[0-9A-Fa-f]{2}|[^%]+|%/g, (m) => /^%[0-9A-Fa-f]{2}$/.test(m) ? m : encodeURIComponent(m))
      : encodeURIComponent(i.path);
    save.href = "data:application/octet-stream," + [...selected].map((i) => line(i) + "%0A").join("");
    fromLine.textContent = "ovimar approve " + word(reportField, "REPORT_DIR") + " --expected " + word(dir, "EXPECTED_DIR") +
      (escapedList ? " --escaped" : "") + " --from FILE";
    opts.onChange(n);
  }
  function keep() {
    store(SELECTION_KEY, selected.size ? JSON.stringify([...selected].map((i) => i.path)) : null);
  }
  function copyCommand() {
    const value = command.value;
    const fallback = () => {
      command.focus();
      command.select();
      status.textContent = "Copying is not allowed here: the command is selected, press Ctrl+C (⌘C) to copy it.";
    };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(value).then(() => { status.textContent = "Copied the command."; }, fallback);
    } else fallback();
  }
  let pending = false;
  // The selection this report had before a reload.
  let restored = 0;
  try {
    for (const path of JSON.parse(stored(SELECTION_KEY) || "[]")) {
      const item = report.byPath.get(path);
      if (item && opts.approvable(item)) { selected.add(item); restored++; }
    }
  } catch (e) { /* a damaged entry: start with none */ }
  update();
  let probed = false;
  return {
    has: (item) => selected.has(item),
    // Many calls in a row (Select all shown) write the command and the
    // stored selection once.
    set(item, on) {
      if (on) selected.add(item); else selected.delete(item);
      if (pending) return;
      pending = true;
      queueMicrotask(() => { pending = false; keep(); update(); });
    },
    clear() { selected.clear(); keep(); update(); },
    restored: () => restored,
    size: () => selected.size,
    text,
    // The baseline folder is looked for when the panel first opens.
    open() {
      root.hidden = false;
      status.textContent = "";
      if (!probed) { probed = true; probe(); }
      update();
      dir.focus();
    },
    close() { root.hidden = true; },
    isOpen: () => !root.hidden,
  };
}
