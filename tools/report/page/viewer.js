// The full-window viewer of one item: the modes (difference, side by side,
// the difference over the actual image, slider, flip, blend), zoom from a
// fit to exact pixels and beyond, panning, the region boxes and mask
// outlines, and the item's numbers. Every pane shows the same part of the
// canvas at the same zoom.
import { el, svgEl, url, count, size } from "./util.js";
import { canvasOf, numbers, failureText, regionsTotal, approvable, acceptedNote } from "./data.js";

export const MODES = [
  ["diff", "Difference", "d"], ["side", "Side by side", "s"], ["overlay", "Over actual", "o"],
  ["slider", "Slider", "l"], ["flip", "Flip", "f"], ["blend", "Blend", "b"]];
const LEVELS = [5, 10, 25, 33, 50, 67, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200, 6400];
const MIN_SCALE = 0.02, MAX_SCALE = 64;

export function createViewer(opts) {
  const root = opts.root;
  const state = { item: null, mode: "diff", zoom: "fit", x: 0, y: 0, region: -1, marks: true,
    flip: "expected", split: 50, blend: 50 };
  let panes = [], scale = 1, canvas = [1, 1];

  // ---- the frame: bar, numbers, stage -------------------------------------
  const title = el("h2", { id: "v-title", class: "vpath" });
  const badge = el("span", { class: "badge" });
  const note = el("span", { class: "vnote" });
  const pick = el("input", { type: "checkbox", id: "v-pick", class: "pick",
    onchange: (e) => opts.onSelect(state.item, e.target.checked) });
  const pickLabel = el("label", { class: "vpick", for: "v-pick" }, [pick, " Select to approve (x)"]);
  const modeButtons = MODES.map(([mode, label, key]) => el("button", { type: "button", "data-mode": mode,
    "aria-pressed": "false", title: label + " (" + key + ")", onclick: () => setMode(mode) }, [label]));
  const zoomText = el("output", { class: "zoomtext", "aria-live": "off", id: "v-zoom" });
  const regionText = el("span", { class: "regiontext", id: "v-region" });
  const marksBox = el("input", { type: "checkbox", id: "v-marks", checked: true,
    onchange: (e) => { state.marks = e.target.checked; root.classList.toggle("nomarks", !state.marks); } });
  const range = el("input", { type: "range", min: 0, max: 100, value: 50, id: "v-range",
    oninput: (e) => { if (state.mode === "slider") state.split = +e.target.value; else state.blend = +e.target.value; applyMix(); } });
  const rangeLabel = el("label", { for: "v-range", class: "rangelabel" });
  const flipButton = el("button", { type: "button", class: "flipbtn", onclick: () => toggleFlip() });
  const mix = el("div", { class: "mix" }, [rangeLabel, range, flipButton]);
  const bar = el("div", { class: "vbar" }, [
    el("div", { class: "vrow" }, [
      el("button", { type: "button", class: "close", title: "Back to the list (Esc)", onclick: () => opts.onClose() }, ["← List"]),
      el("button", { type: "button", title: "Previous item (k)", "aria-label": "Previous item", onclick: () => opts.onStep(-1) }, ["‹"]),
      el("button", { type: "button", title: "Next item (j)", "aria-label": "Next item", onclick: () => opts.onStep(1) }, ["›"]),
      badge, title, note, pickLabel]),
    el("div", { class: "vrow tools" }, [
      el("div", { class: "seg", role: "group", "aria-label": "Mode" }, modeButtons),
      el("div", { class: "seg", role: "group", "aria-label": "Zoom" }, [
        el("button", { type: "button", title: "Zoom out (-)", "aria-label": "Zoom out", onclick: () => step(-1) }, ["−"]),
        zoomText,
        el("button", { type: "button", title: "Zoom in (+)", "aria-label": "Zoom in", onclick: () => step(1) }, ["+"]),
        el("button", { type: "button", title: "Fit (0)", onclick: () => setZoom("fit") }, ["Fit"]),
        el("button", { type: "button", title: "Exact pixels (1)", onclick: () => setZoom(100) }, ["1:1"])]),
      el("div", { class: "seg regions", role: "group", "aria-label": "Regions" }, [
        el("button", { type: "button", title: "Previous region (p)", "aria-label": "Previous region", onclick: () => region(-1) }, ["◀"]),
        regionText,
        el("button", { type: "button", title: "Next region (n)", "aria-label": "Next region", onclick: () => region(1) }, ["▶"]),
        el("label", { class: "marks-toggle", for: "v-marks" }, [marksBox, " Boxes"])]),
      mix])]);
  const nums = el("div", { class: "vnums" });
  const stage = el("div", { class: "stage", "aria-label": "Images" });
  root.append(bar, nums, stage);

  // ---- panes ----------------------------------------------------------------
  function image(rel, cls, alt, natural) {
    if (!rel) return null;
    const img = el("img", { src: url(rel, state.item.path_escaped), class: "layer " + cls, alt: alt, draggable: "false",
      decoding: "async" });
    img.dataset.w = natural ? natural[0] : canvas[0];
    img.dataset.h = natural ? natural[1] : canvas[1];
    return img;
  }
  function marks() {
    const item = state.item;
    if (!(item.regions && item.regions.length) && !(item.masks && item.masks.length)) return null;
    const svg = svgEl("svg", { class: "marks", "aria-hidden": "true", viewBox: "0 0 " + canvas[0] + " " + canvas[1],
      preserveAspectRatio: "none" });
    // A region's box is drawn a little outside its pixels, so that a single
    // pixel still shows: by the canvas's width, as a fitted view scales it.
    const pad = Math.max(1, Math.ceil(canvas[0] / 400));
    const rect = (cls, r, p, i) => svg.append(svgEl("rect", { class: cls, x: r.x - p, y: r.y - p, width: r.width + 2 * p,
      height: r.height + 2 * p, "data-index": i }));
    (item.masks || []).forEach((m, i) => { rect("mask-halo", m, 0, i); rect("mask", m, 0, i); });
    (item.regions || []).forEach((r, i) => { rect("halo", r, pad, i); rect("region", r, pad, i); });
    return svg;
  }
  // A pane: a viewport, and in it one or more canvases moved together.
  function pane(caption, layers, extra) {
    const cv = el("div", { class: "canvas" }, layers.concat([marks()]));
    // Where the view is on a canvas larger than it: a thumb on each edge.
    const thumbs = [el("div", { class: "thumb v", "aria-hidden": "true" }), el("div", { class: "thumb h", "aria-hidden": "true" })];
    const vp = el("div", { class: "viewport" }, [cv].concat(extra || [], thumbs));
    const fig = el("figure", { class: "pane" }, [caption ? el("figcaption", { text: caption }) : null, vp]);
    const p = { fig, vp, canvases: [cv] };
    panes.push(p);
    return p;
  }
  function absent(caption, what) {
    return el("figure", { class: "pane" }, [el("figcaption", { text: caption }), el("div", { class: "absent", text: "no " + what + " image" })]);
  }

  function build() {
    const item = state.item, path = item.path;
    panes = [];
    stage.replaceChildren();
    const both = item.expected_image && item.actual_image;
    let mode = state.mode;
    if (!both && mode !== "side") mode = "diff";
    stage.dataset.mode = mode;
    const exp = () => image(item.expected_image, "expected", "expected " + path, item.expected_size);
    const act = () => image(item.actual_image, "actual", "actual " + path, item.actual_size);
    if (mode === "diff") {
      const single = item.diff_image ? image(item.diff_image, "diff", "difference " + path, null) : item.actual_image ? act() : exp();
      const caption = item.diff_image ? "Difference" : item.actual_image ? "Actual (no expected image)" : "Expected (no actual image)";
      stage.append(pane(caption, [single]).fig);
    } else if (mode === "side") {
      const figs = [];
      figs.push(item.expected_image ? pane("Expected", [exp()]).fig : absent("Expected", "expected"));
      figs.push(item.actual_image ? pane("Actual", [act()]).fig : absent("Actual", "actual"));
      if (item.diff_image) figs.push(pane("Difference", [image(item.diff_image, "diff", "difference " + path, null)]).fig);
      stage.append(...figs);
    } else if (mode === "overlay") {
      const over = item.overlay_image ? image(item.overlay_image, "overlay", "differing pixels over actual " + path, null) : null;
      stage.append(pane(over ? "Differing pixels (red) over the actual image" : "Actual (no differing pixels to lay over it)",
        [act(), over]).fig);
    } else if (mode === "slider") {
      const top = el("div", { class: "canvas" }, [act(), marks()]);
      const clip = el("div", { class: "clip" }, [top]);
      const edge = el("div", { class: "edge" });
      const p = pane("Expected ◀ | ▶ Actual", [exp()], [clip, edge]);
      p.canvases.push(top);
      p.clip = clip; p.edge = edge;
      stage.append(p.fig);
    } else if (mode === "flip") {
      const p = pane("", [exp(), act()]);
      p.fig.querySelector(".canvas").dataset.showing = state.flip;
      p.fig.prepend(el("figcaption", { class: "flipcap", "aria-live": "polite" }));
      stage.append(p.fig);
    } else if (mode === "blend") {
      stage.append(pane("Blend: expected under actual", [exp(), act()]).fig);
    }
    for (const b of modeButtons) {
      const m = b.dataset.mode;
      b.setAttribute("aria-pressed", m === mode ? "true" : "false");
      b.disabled = !both && m !== "diff" && m !== "side";
    }
    mix.hidden = !(mode === "slider" || mode === "blend" || mode === "flip");
    range.hidden = rangeLabel.hidden = mode === "flip";
    flipButton.hidden = mode !== "flip";
    if (mode === "slider") { rangeLabel.textContent = "Split"; range.value = state.split; }
    if (mode === "blend") { rangeLabel.textContent = "Actual opacity"; range.value = state.blend; }
    for (const img of stage.querySelectorAll("img")) img.addEventListener("load", () => opts.onLoad && opts.onLoad(img));
    applyMix();
    apply();
  }

  function applyMix() {
    const mode = stage.dataset.mode;
    if (mode === "slider" && panes[0]) {
      panes[0].clip.style.clipPath = "inset(0 0 0 " + state.split + "%)";
      panes[0].edge.style.left = "calc(" + state.split + "% - 1px)";
    }
    if (mode === "blend") for (const img of stage.querySelectorAll("img.actual")) img.style.opacity = state.blend / 100;
    if (mode === "flip") {
      const cv = stage.querySelector(".canvas");
      if (cv) cv.dataset.showing = state.flip;
      const cap = stage.querySelector(".flipcap");
      if (cap) cap.textContent = state.flip === "expected" ? "Expected (f flips to actual)" : "Actual (f flips to expected)";
      flipButton.textContent = state.flip === "expected" ? "Show actual (f)" : "Show expected (f)";
    }
  }

  function toggleFlip() {
    if (stage.dataset.mode !== "flip") { setMode("flip"); return; }
    state.flip = state.flip === "expected" ? "actual" : "expected";
    applyMix();
    opts.onState();
  }

  // ---- zoom and position ----------------------------------------------------
  function viewSize() {
    const vp = panes[0] && panes[0].vp;
    return vp ? [vp.clientWidth || 1, vp.clientHeight || 1] : [1, 1];
  }
  // The whole canvas in view; a long page (over twice the viewport's
  // proportion) fits the width and scrolls.
  function fitScale() {
    const [vw, vh] = viewSize(), [w, h] = canvas;
    return h / w > 2 * vh / vw ? vw / w : Math.min(vw / w, vh / h);
  }
  function currentScale() {
    return state.zoom === "fit" ? fitScale() : state.zoom / 100;
  }
  // Keeps the view on the canvas: centred where the canvas is smaller than
  // the viewport, else within its edges.
  function clamp() {
    const [vw, vh] = viewSize(), [w, h] = canvas, s = scale;
    const vwi = vw / s, vhi = vh / s;
    state.x = w <= vwi ? -(vwi - w) / 2 : Math.max(0, Math.min(w - vwi, state.x));
    state.y = h <= vhi ? -(vhi - h) / 2 : Math.max(0, Math.min(h - vhi, state.y));
  }
  function apply() {
    scale = currentScale();
    clamp();
    const s = scale, tx = Math.round(-state.x * s), ty = Math.round(-state.y * s);
    for (const p of panes) for (const cv of p.canvases) {
      cv.style.width = canvas[0] * s + "px";
      cv.style.height = canvas[1] * s + "px";
      cv.style.transform = "translate(" + tx + "px," + ty + "px)";
      for (const img of cv.querySelectorAll("img")) {
        img.style.width = img.dataset.w * s + "px";
        img.style.height = img.dataset.h * s + "px";
      }
    }
    const [vw, vh] = viewSize();
    for (const p of panes) {
      const [v, h] = p.vp.querySelectorAll(".thumb");
      const over = [canvas[0] * s > vw + 0.5, canvas[1] * s > vh + 0.5];
      v.hidden = !over[1];
      h.hidden = !over[0];
      if (over[1]) { v.style.top = (state.y / canvas[1]) * 100 + "%"; v.style.height = (vh / s / canvas[1]) * 100 + "%"; }
      if (over[0]) { h.style.left = (state.x / canvas[0]) * 100 + "%"; h.style.width = (vw / s / canvas[0]) * 100 + "%"; }
    }
    stage.classList.toggle("sharp", s > 1);
    zoomText.textContent = (state.zoom === "fit" ? "Fit " : "") + Math.round(s * 1000) / 10 + " %";
  }
  // Zooms about a point of the viewport. quiet: a gesture still going on,
  // which reports its state when it ends.
  function zoomAt(newScale, px, py, quiet) {
    newScale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, newScale));
    const ix = state.x + px / scale, iy = state.y + py / scale;
    state.zoom = Math.round(newScale * 1000) / 10;
    scale = state.zoom / 100;
    state.x = ix - px / scale;
    state.y = iy - py / scale;
    apply();
    if (!quiet) opts.onState();
  }
  function centre() { const [vw, vh] = viewSize(); return [vw / 2, vh / 2]; }
  function setZoom(z) {
    if (z === "fit") { state.zoom = "fit"; apply(); opts.onState(); return; }
    const [cx, cy] = centre();
    zoomAt(z / 100, cx, cy);
  }
  function step(dir) {
    const now = scale * 100;
    const next = dir > 0 ? LEVELS.find((l) => l > now + 0.01) : LEVELS.slice().reverse().find((l) => l < now - 0.01);
    if (next) setZoom(next);
  }

  // ---- regions --------------------------------------------------------------
  function showRegion() {
    const regions = state.item.regions || [];
    for (const r of stage.querySelectorAll("rect.region")) r.classList.toggle("current", +r.dataset.index === state.region);
    const total = regionsTotal(state.item);
    if (!regions.length) { regionText.textContent = "No regions"; return; }
    if (state.region < 0) { regionText.textContent = count.format(total) + (total === 1 ? " region" : " regions"); return; }
    const r = regions[state.region];
    regionText.textContent = "Region " + (state.region + 1) + " of " + count.format(total) + ": " + r.width + " × " + r.height +
      " at " + r.x + ", " + r.y;
  }
  function region(dir) {
    const regions = state.item.regions || [];
    if (!regions.length) { opts.announce("This item has no regions"); return; }
    state.region = state.region < 0 ? (dir > 0 ? 0 : regions.length - 1) : (state.region + dir + regions.length) % regions.length;
    const r = regions[state.region];
    const [vw, vh] = viewSize();
    // A region larger than the view is zoomed out to, with a margin.
    if (r.width * scale > vw * 0.9 || r.height * scale > vh * 0.9) {
      state.zoom = Math.max(MIN_SCALE * 100, Math.round(Math.min(vw / r.width, vh / r.height) * 80 * 10) / 10);
      scale = state.zoom / 100;
    }
    state.x = r.x + r.width / 2 - vw / scale / 2;
    state.y = r.y + r.height / 2 - vh / scale / 2;
    apply();
    showRegion();
    opts.announce(regionText.textContent);
    opts.onState();
  }

  // ---- pointer: drag to pan, pinch to zoom, tap to flip, swipe for items ---
  const pointers = new Map();
  let gesture = null;
  stage.addEventListener("pointerdown", (e) => {
    if (!e.target.closest(".viewport")) return;
    stage.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const vp = e.target.closest(".viewport").getBoundingClientRect();
    gesture = { sx: e.clientX, sy: e.clientY, x: state.x, y: state.y, moved: false, vp, type: e.pointerType,
      pinch: pointers.size === 2 ? pinchStart() : null,
      // Dragging the slider's edge moves the split instead of the images.
      split: stage.dataset.mode === "slider" && pointers.size === 1 &&
        Math.abs(e.clientX - (vp.left + vp.width * state.split / 100)) <= (e.pointerType === "mouse" ? 10 : 24) };
    e.preventDefault();
  });
  function pinchStart() {
    const [a, b] = [...pointers.values()];
    return { d: Math.hypot(a.x - b.x, a.y - b.y) || 1, s: scale };
  }
  stage.addEventListener("pointermove", (e) => {
    if (!gesture || !pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (pointers.size >= 2) {
      if (!gesture.pinch) gesture.pinch = pinchStart();
      const [a, b] = [...pointers.values()];
      const d = Math.hypot(a.x - b.x, a.y - b.y);
      gesture.moved = true;
      zoomAt(gesture.pinch.s * d / gesture.pinch.d, (a.x + b.x) / 2 - gesture.vp.left, (a.y + b.y) / 2 - gesture.vp.top, true);
      return;
    }
    const dx = e.clientX - gesture.sx, dy = e.clientY - gesture.sy;
    if (Math.abs(dx) + Math.abs(dy) > 4) gesture.moved = true;
    if (gesture.split) {
      state.split = Math.max(0, Math.min(100, Math.round((e.clientX - gesture.vp.left) / gesture.vp.width * 1000) / 10));
      range.value = state.split;
      applyMix();
      return;
    }
    state.x = gesture.x - dx / scale;
    state.y = gesture.y - dy / scale;
    apply();
  });
  function end(e) {
    if (!gesture || !pointers.has(e.pointerId)) return;
    pointers.delete(e.pointerId);
    if (pointers.size > 0) return;
    const g = gesture;
    gesture = null;
    const dx = e.clientX - g.sx, dy = e.clientY - g.sy;
    if (!g.moved) { if (stage.dataset.mode === "flip") toggleFlip(); return; }
    // A swipe across an image that fits the width moves between items.
    const [vw] = viewSize();
    if (g.split) return;
    if (!g.pinch && g.type !== "mouse" && canvas[0] * scale <= vw + 1 && Math.abs(dx) > 60 && Math.abs(dx) > 2 * Math.abs(dy)) {
      opts.onStep(dx < 0 ? 1 : -1);
      return;
    }
    opts.onState();
  }
  stage.addEventListener("pointerup", end);
  stage.addEventListener("pointercancel", end);
  // Ctrl/⌘ + wheel (and a touchpad's pinch) zooms; the plain wheel scrolls.
  stage.addEventListener("wheel", (e) => {
    const vp = e.target.closest(".viewport");
    if (!vp || !panes.length) return;
    e.preventDefault();
    const r = vp.getBoundingClientRect();
    clearTimeout(wheelTimer);
    wheelTimer = setTimeout(() => opts.onState(), 200);
    if (e.ctrlKey || e.metaKey) {
      zoomAt(scale * Math.exp(-e.deltaY / 300), e.clientX - r.left, e.clientY - r.top, true);
      return;
    }
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? r.height : 1;
    const dx = (e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX) * unit, dy = (e.shiftKey && !e.deltaX ? 0 : e.deltaY) * unit;
    state.x += dx / scale;
    state.y += dy / scale;
    apply();
  }, { passive: false });
  let wheelTimer = 0;
  new ResizeObserver(() => { if (state.item) apply(); }).observe(stage);

  function setMode(mode) {
    if (!MODES.some((m) => m[0] === mode)) return;
    state.mode = mode;
    build();
    showRegion();
    opts.announce(MODES.find((m) => m[0] === mode)[1] + " view");
    opts.onState();
  }

  function info() {
    const item = state.item;
    badge.className = "badge b-" + item.shown;
    badge.textContent = item.shown;
    title.textContent = item.path;
    note.textContent = item.shown === "accepted" ? "(" + acceptedNote(item) + ")" : item.path_escaped ? "(bytes that are not UTF-8 shown as %XX)" : "";
    pickLabel.hidden = !approvable(item);
    pick.checked = opts.isSelected(item);
    const parts = numbers(item).map(([k, v]) => el("div", {}, [el("dt", { text: k }), el("dd", { text: v })]));
    const reasons = item.shown === "accepted" ? item.failures.map((f) => "measured: " + failureText(item, f))
      : item.failures.map((f) => failureText(item, f));
    if (item.error) reasons.push(item.error);
    nums.replaceChildren(el("dl", { class: "numbers" }, parts),
      reasons.length ? el("ul", { class: "reasons" + (item.shown === "accepted" ? " accepted-reasons" : "") }, reasons.map((t) => el("li", { text: t }))) : null);
  }

  return {
    state,
    open(item, view) {
      const same = state.item === item;
      state.item = item;
      canvas = canvasOf(item) || [1, 1];
      if (view) Object.assign(state, view);
      if (!same && !(view && "x" in view)) { state.x = 0; state.y = 0; state.region = -1; }
      if (!same) state.flip = "expected";
      root.hidden = false;
      info();
      build();
      showRegion();
    },
    close() { root.hidden = true; state.item = null; stage.replaceChildren(); panes = []; },
    isOpen: () => !root.hidden,
    syncPick() { if (state.item) pick.checked = opts.isSelected(state.item); },
    scale: () => scale,
    // The viewer's keys; true when the key was used.
    key(e) {
      const k = e.key;
      for (const [mode, , key] of MODES) if (k === key) { if (mode === "flip" && stage.dataset.mode === "flip") toggleFlip(); else setMode(mode); return true; }
      if (k === "+" || k === "=") { step(1); return true; }
      if (k === "-" || k === "_") { step(-1); return true; }
      if (k === "0") { setZoom("fit"); return true; }
      if (k === "1") { setZoom(100); return true; }
      if (k === "n") { region(1); return true; }
      if (k === "p") { region(-1); return true; }
      if (k === "r") { marksBox.click(); return true; }
      const panBy = 60 / scale;
      if (k === "ArrowLeft") { state.x -= panBy; apply(); return true; }
      if (k === "ArrowRight") { state.x += panBy; apply(); return true; }
      if (k === "ArrowUp") { state.y -= panBy; apply(); return true; }
      if (k === "ArrowDown") { state.y += panBy; apply(); return true; }
      return false;
    },
  };
}
