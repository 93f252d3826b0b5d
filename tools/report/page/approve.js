// Approving from the page: the selected items, and a panel with the
// `ovimar approve` command for them (to run inside the report folder), a
// copy button, and the list as a file for --from.
import { el, shellWord } from "./util.js";

const STORE = "ovimar.report.expected_dir";

function stored() {
  try { return localStorage.getItem(STORE); } catch (e) { return null; }
}
function store(value) {
  try { localStorage.setItem(STORE, value); } catch (e) { /* storage refused (private mode): the field still works */ }
}

export function createApprove(opts) {
  const report = opts.report;
  const selected = new Set();     // items, in the order chosen
  const root = opts.root;
  // A path given on the command line means nothing on the reader's machine
  // when it was absolute (CI's); a relative one is offered as a start.
  const recorded = report.expected_dir && !report.expected_dir.startsWith("/") ? report.expected_dir : "";
  const saved = stored();
  const dir = el("input", { type: "text", id: "a-dir", class: "dir", autocomplete: "off", spellcheck: "false",
    value: saved !== null ? saved : recorded, placeholder: "the baseline folder, from inside the report folder",
    oninput: () => { store(dir.value); update(); } });
  const dirNote = el("p", { class: "hint", id: "a-dir-note" });
  dir.setAttribute("aria-describedby", "a-dir-note");
  const command = el("textarea", { id: "a-command", class: "command", readonly: true, rows: 4, spellcheck: "false" });
  const status = el("p", { class: "copied", role: "status" });
  const count = el("p", { class: "acount" });
  const save = el("a", { class: "button", id: "a-save", download: "ovimar-approve.txt" }, ["Save the list for --from"]);
  const copy = el("button", { type: "button", id: "a-copy", onclick: copyCommand }, ["Copy the command"]);
  const fromLine = el("code", { id: "a-from" });
  const close = el("button", { type: "button", class: "close", onclick: () => opts.onClose() }, ["Close"]);
  root.append(el("div", { class: "panel" }, [
    el("h2", { id: "a-title", text: "Approve the selected items" }),
    count,
    el("label", { for: "a-dir", text: "EXPECTED_DIR (the baseline tree, as seen from the report folder)" }),
    dir,
    dirNote,
    el("label", { for: "a-command", text: "Run inside the report folder:" }),
    command,
    el("div", { class: "abuttons" }, [copy, save, close]),
    status,
    el("p", { class: "from" }, ["Or save the list and run ", fromLine, " with FILE the saved list."]),
    el("p", { class: "hint", text: "Only failed and new items can be approved. The report itself is left as it is; run ovimar batch again to see the new baseline pass." })]));

  // A name recorded escaped (bytes that are not UTF-8, control characters
  // such as a line break) goes into the command in report.json's escaped
  // spelling, read back by --escaped: the command stays one line of plain
  // text, whatever the bytes. With --escaped every name is in that
  // spelling, so a '%' of a name recorded as it is becomes %25.
  const spelled = (i) => i.path_escaped ? i.path : i.path.replace(/%/g, "%25");
  const anyEscaped = () => [...selected].some((i) => i.path_escaped);
  // A line of the saved list cannot hold a line break (nor a CR at its end).
  const listEscaped = () => [...selected].some((i) => i.path_escaped && /%0[AaDd]/.test(i.path));
  function expected() { return dir.value.trim() === "" ? "EXPECTED_DIR" : shellWord(dir.value.trim()); }
  function text() {
    const items = [...selected];
    const escaped = anyEscaped();
    const dash = items.some((i) => i.path.startsWith("-")) ? " --" : "";
    const word = (i) => shellWord(escaped ? spelled(i) : i.path);
    return "ovimar approve . --expected " + expected() + (escaped ? " --escaped" : "") + dash +
      (items.length ? " " + items.map(word).join(" ") : "");
  }
  function update() {
    command.value = text();
    dirNote.textContent = dir.value.trim() === "" ? (report.expected_dir && report.expected_dir.startsWith("/") ? "The run named " + report.expected_dir + ", a path of the machine it ran on: give the baseline folder here." : "")
      : dir.value === recorded && saved === null ? "As the run named it, relative to where ovimar batch ran: check it from inside the report folder." : "";
    const n = selected.size;
    count.textContent = n === 0 ? "No item is selected: tick items in the list, press x on one, or use Select all shown."
      : n === 1 ? "1 item selected." : n + " items selected.";
    // The file holds each path's raw bytes: a name recorded escaped keeps
    // its %XX, which are the URL escapes of those bytes. When a name holds
    // a line break, every line is in the escaped spelling instead (for
    // --escaped --from).
    const escapedList = listEscaped();
    const line = (i) => escapedList ? encodeURIComponent(spelled(i)) : i.path_escaped
      ? i.path.replace(/%[0-9A-Fa-f]{2}|[^%]+|%/g, (m) => /^%[0-9A-Fa-f]{2}$/.test(m) ? m : encodeURIComponent(m))
      : encodeURIComponent(i.path);
    save.href = "data:application/octet-stream," + [...selected].map((i) => line(i) + "%0A").join("");
    fromLine.textContent = "ovimar approve . --expected " + expected() + (escapedList ? " --escaped" : "") + " --from FILE";
    opts.onChange(n);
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
  update();
  return {
    has: (item) => selected.has(item),
    set(item, on) {
      if (on) selected.add(item); else selected.delete(item);
      update();
    },
    size: () => selected.size,
    text,
    open() { root.hidden = false; status.textContent = ""; update(); dir.focus(); },
    close() { root.hidden = true; },
    isOpen: () => !root.hidden,
  };
}
