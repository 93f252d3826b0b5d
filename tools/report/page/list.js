// The item list: every item of the current filter, drawn as rows of one
// fixed height, only those in or near the window (a virtualised list),
// so 20,000 items scroll as smoothly as 20.
import { el, url } from "./util.js";
import { approvable, rowSummary, acceptedNote } from "./data.js";

export function createList(opts) {
  const box = opts.box;            // the positioned container, as tall as all rows
  let items = [];                  // the shown items, in order
  let rowHeight = 0;
  let current = -1;                // the row j/k moved to
  const rows = new Map();          // index -> row element
  let scheduled = false;

  function measure() {
    const h = parseFloat(getComputedStyle(box).getPropertyValue("--row-h"));
    rowHeight = h > 0 ? h : 60;
  }

  function row(i) {
    const item = items[i];
    const label = item.path;
    const nums = rowSummary(item);
    const children = [];
    if (approvable(item)) {
      children.push(el("input", { type: "checkbox", class: "pick", "aria-label": "Select " + label + " to approve",
        checked: opts.isSelected(item), onchange: (e) => opts.onSelect(item, e.target.checked) }));
    } else children.push(el("span", { class: "pick-none", "aria-hidden": "true" }));
    // The thumbnail, loaded only once its row is drawn (rows exist only in
    // and near the window) and in view.
    children.push(item.thumb_image
      ? el("img", { class: "thumbnail", src: url(item.thumb_image, item.path_escaped), alt: "", loading: "lazy",
        decoding: "async", draggable: "false" })
      : el("span", { class: "thumbnail none", "aria-hidden": "true" }));
    children.push(el("button", { type: "button", class: "open", "data-path": item.path,
      onclick: () => { current = i; opts.onOpen(item); } }, [
      el("span", { class: "badge b-" + item.shown, text: item.shown }),
      el("span", { class: "path", text: item.path }),
      el("span", { class: "nums", text: item.shown === "accepted" ? "(" + acceptedNote(item) + ")" + (nums ? " · " + nums : "")
        : item.error ? item.error : nums })]));
    const node = el("div", { role: "listitem", class: "row st-" + item.shown + (i === current ? " current" : ""),
      "data-path": item.path, "data-status": item.shown, "data-measured": item.status, "data-index": i,
      "aria-posinset": i + 1, "aria-setsize": items.length }, children);
    node.style.transform = "translateY(" + i * rowHeight + "px)";
    return node;
  }

  // Draws the rows in the window and a screenful either side.
  function draw() {
    scheduled = false;
    const top = box.getBoundingClientRect().top;
    const view = window.innerHeight;
    const first = Math.max(0, Math.floor(-top / rowHeight) - 10);
    const last = Math.min(items.length - 1, Math.ceil((view - top) / rowHeight) + 10);
    for (const [i, node] of rows) if (i < first || i > last) { node.remove(); rows.delete(i); }
    for (let i = first; i <= last; i++) if (!rows.has(i)) { const r = row(i); rows.set(i, r); box.append(r); }
  }
  function schedule() { if (!scheduled) { scheduled = true; requestAnimationFrame(draw); } }

  window.addEventListener("scroll", schedule, { passive: true });
  window.addEventListener("resize", () => { measure(); reset(); });

  function reset() {
    for (const node of rows.values()) node.remove();
    rows.clear();
    box.style.height = items.length * rowHeight + "px";
    draw();
  }

  // Scrolls row i into the window (below the sticky bar) when it is not.
  function reveal(i) {
    const bar = opts.stickyHeight();
    const top = box.getBoundingClientRect().top + window.scrollY + i * rowHeight;
    if (top - window.scrollY < bar) window.scrollTo(0, top - bar);
    else if (top + rowHeight - window.scrollY > window.innerHeight) window.scrollTo(0, top + rowHeight - window.innerHeight);
    draw();
  }

  measure();
  return {
    set(list) {
      items = list;
      current = Math.min(current, items.length - 1);
      reset();
    },
    items: () => items,
    current: () => current,
    rowHeight: () => rowHeight,
    // Moves the current row by delta (j/k and the arrow keys) and focuses it.
    move(delta) {
      if (!items.length) { if (opts.onEnd) opts.onEnd(delta); return; }
      const next = current < 0 ? 0 : current + delta;
      if (next < 0 || next >= items.length) { if (opts.onEnd) opts.onEnd(delta); return; }
      this.focus(next);
    },
    focus(i) {
      if (i < 0 || i >= items.length) return;
      const old = rows.get(current);
      if (old) old.classList.remove("current");
      current = i;
      reveal(i);
      const node = rows.get(i);
      if (node) { node.classList.add("current"); node.querySelector("button.open").focus({ preventScroll: true }); }
    },
    indexOf(item) { return items.indexOf(item); },
    refresh(item) {  // redraws one item's row (its checkbox)
      for (const [i, node] of rows) if (items[i] === item) { const r = row(i); node.replaceWith(r); rows.set(i, r); }
    },
    redraw() { reset(); },
  };
}
