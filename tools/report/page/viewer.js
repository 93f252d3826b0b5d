// The full-window viewer of one item: the modes (difference, side by side,
// the difference over the actual image, slider, flip, blend), zoom from a
// fit to exact pixels and beyond, panning, the region boxes and mask
// outlines, the region list, and the item's numbers. Every pane shows the
// same part of the canvas at the same zoom. The view's place is kept as the
// image point at its centre (cx, cy), so it means the same at any window
// size, and a selected region stays in view through zooms and mode changes.
import { el, svgEl, url, count, size } from "./util.js";
import { canvasOf, numbers, failureText, regionsTotal, approvable, acceptedNote, changedBelowRule } from "./data.js";

export const MODES = [
  ["diff", "Difference", "d"], ["side", "Side by side", "s"], ["overlay", "Over actual", "o"],
  ["slider", "Slider", "l"], ["flip", "Flip", "f"], ["blend", "Blend", "b"]];
const LEVELS = [5, 10, 25, 33, 50, 67, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200, 6400];
export const MIN_ZOOM = 2, MAX_ZOOM = 6400;  // per cent

export function createViewer(opts) {
  const root = opts.root;
  // cx, cy: the image point at the view's centre; follow: the selected
  // region is what the view is on (until a pan moves it elsewhere).
  const state = { item: null, mode: "diff", zoom: "fit", cx: 0, cy: 0, region: -1, follow: false, marks: true,
    flip: "expected", split: 50, blend: 50 };
  let panes = [], scale = 1, canvas = [1, 1], shownMode = "diff";
  let legacy = null;  // a link's x, y (the view's top-left corner), placed once the panes are laid out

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
  // The region list: every listed region's box, a click centres it.
  const regionList = el("ol", { class: "rlist-items" });
  const regionSummary = el("summary", {}, ["Region list"]);
  const regionBox = el("details", { class: "rlist", id: "v-rlist" }, [regionSummary, regionList]);

  const bar = el("div", { class: "vbar" }, [
    el("div", { class: "vrow" }, [
      el("button", { type: "button", class: "close", title: "Back to the list (Esc)", onclick: () => opts.onClose() }, ["← List"]),
      el("button", { type: "button", title: "Previous item (k)", "aria-label": "Previous item", onclick: () => opts.onStep(-1) }, ["‹"]),
      el("button", { type: "button", title: "Next item (j)", "aria-label": "Next item", onclick: () => opts.onStep(1) }, ["›"]),
      badge, title, note, pickLabel]),
    el("div", { class: "vrow tools" }, [
      el("div", { class: "seg", role: "group", "aria-label": "Mode" }, modeButtons),
      el("div", { class: "seg zoom", role: "group", "aria-label": "Zoom" }, [
        el("button", { type: "button", title: "Zoom out (-)", "aria-label": "Zoom out", onclick: () => step(-1) }, ["−"]),
        zoomText,
        el("button", { type: "button", title: "Zoom in (+)", "aria-label": "Zoom in", onclick: () => step(1) }, ["+"]),
        el("button", { type: "button", title: "Fit (0)", onclick: () => setZoom("fit") }, ["Fit"]),
        el("button", { type: "button", title: "Exact pixels (1)", onclick: () => setZoom(100) }, ["1:1"])]),
      el("div", { class: "seg regions", role: "group", "aria-label": "Regions" }, [
        el("button", { type: "button", title: "Previous region (p)", "aria-label": "Previous region", onclick: () => region(-1) }, ["◀"]),
        regionText,
        el("button", { type: "button", title: "Next region (n)", "aria-label": "Next region", onclick: () => region(1) }, ["▶"]),
        el("label", { class: "marks-toggle", for: "v-marks" }, [marksBox, " Boxes"]), regionBox]),
      mix])]);
  const nums = el("div", { class: "vnums" });
  const stage = el("div", { class: "stage", "aria-label": "Images" });
  root.append(bar, nums, stage);
  const zoomButtons = [...bar.querySelectorAll(".seg.zoom button")];
  const regionButtons = [...bar.querySelectorAll(".seg.regions button")];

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

  // Why an item has no image to show, or null when it has one.
  function noImages(item) {
    if (item.expected_image || item.actual_image || item.diff_image) return null;
    if (item.status === "error") return "No images: the item could not be compared" + (item.error ? " (" + item.error + ")" : "") + ".";
    if (item.status === "passed" || item.accepted)
      return "Images are not kept for " + (item.accepted ? "accepted" : "passed") + " items: the report copies the images of failed, new and missing items only. " +
        (changedBelowRule(item) ? "This item changed below the rule: no pixel changed by enough to count." : "Its numbers are above.");
    return "The report holds no image of this item.";
  }

  function build() {
    const item = state.item, path = item.path;
    panes = [];
    stage.replaceChildren();
    const none = noImages(item);
    const both = item.expected_image && item.actual_image;
    let mode = state.mode;
    if (!both && mode !== "side") mode = "diff";
    if (none) mode = "none";
    stage.dataset.mode = mode;
    shownMode = mode;
    const exp = () => image(item.expected_image, "expected", "expected " + path, item.expected_size);
    const act = () => image(item.actual_image, "actual", "actual " + path, item.actual_size);
    if (mode === "none") {
      stage.append(el("div", { class: "noimage", id: "v-noimage" }, [el("p", { text: none })]));
    } else if (mode === "diff") {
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
    const reason = none ? "no images kept for this item" : "needs both images";
    for (const b of modeButtons) {
      const m = b.dataset.mode;
      b.setAttribute("aria-pressed", m === mode ? "true" : "false");
      b.disabled = !!none || (!both && m !== "diff" && m !== "side");
      b.title = MODES.find((x) => x[0] === m)[1] + (b.disabled ? " (" + reason + ")" : " (" + MODES.find((x) => x[0] === m)[2] + ")");
    }
    for (const b of zoomButtons.concat(regionButtons)) b.disabled = !!none;
    marksBox.disabled = !!none;
    if (mode === "side") layoutSide();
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
  // Side by side: a row, a column or two by two, whichever shows the
  // images largest at fit in this stage.
  function layoutSide() {
    const n = panes.length + stage.querySelectorAll(".absent").length;
    const W = stage.clientWidth || 1, H = stage.clientHeight || 1, [w, h] = canvas;
    const fits = { row: Math.min(W / n / w, H / h), column: Math.min(W / w, H / n / h) };
    if (n >= 3) fits.grid = Math.min(W / 2 / w, H / 2 / h);
    let best = "row";
    // A long page fits the width and scrolls: side by side in a row.
    if (!(h / w > 2 * H / W)) for (const k of Object.keys(fits)) if (fits[k] > fits[best] * 1.05) best = k;
    stage.dataset.layout = best;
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
  // the viewport, else within its edges. Returns the view's top-left
  // corner in image pixels.
  function clamp() {
    const [vw, vh] = viewSize(), [w, h] = canvas, s = scale;
    const vwi = vw / s, vhi = vh / s;
    let x = state.cx - vwi / 2, y = state.cy - vhi / 2;
    x = w <= vwi ? -(vwi - w) / 2 : Math.max(0, Math.min(w - vwi, x));
    y = h <= vhi ? -(vhi - h) / 2 : Math.max(0, Math.min(h - vhi, y));
    state.cx = x + vwi / 2;
    state.cy = y + vhi / 2;
    return [x, y];
  }
  function apply() {
    if (!panes.length) { zoomText.textContent = "–"; return; }
    if (stage.dataset.mode === "side") layoutSide();
    scale = currentScale();
    const [vw, vh] = viewSize();
    if (legacy) {
      state.cx = legacy.x + vw / 2 / scale;
      state.cy = legacy.y + vh / 2 / scale;
      legacy = null;
    }
    if (state.follow && state.region >= 0) centreRegion();
    const [x, y] = clamp();
    const s = scale, tx = Math.round(-x * s), ty = Math.round(-y * s);
    for (const p of panes) for (const cv of p.canvases) {
      cv.style.width = canvas[0] * s + "px";
      cv.style.height = canvas[1] * s + "px";
      cv.style.transform = "translate(" + tx + "px," + ty + "px)";
      for (const img of cv.querySelectorAll("img")) {
        img.style.width = img.dataset.w * s + "px";
        img.style.height = img.dataset.h * s + "px";
      }
    }
    for (const p of panes) {
      const [v, h] = p.vp.querySelectorAll(".thumb");
      const over = [canvas[0] * s > vw + 0.5, canvas[1] * s > vh + 0.5];
      v.hidden = !over[1];
      h.hidden = !over[0];
      if (over[1]) { v.style.top = (y / canvas[1]) * 100 + "%"; v.style.height = (vh / s / canvas[1]) * 100 + "%"; }
      if (over[0]) { h.style.left = (x / canvas[0]) * 100 + "%"; h.style.width = (vw / s / canvas[0]) * 100 + "%"; }
    }
    stage.classList.toggle("sharp", s > 1);
    zoomText.textContent = (state.zoom === "fit" ? "Fit " : "") + Math.round(s * 1000) / 10 + " %";
  }
  // A pan by hand: the view leaves the selected region.
  function panBy(dx, dy) {
    clamp();
    state.cx += dx;
    state.cy += dy;
    state.follow = false;
    apply();
  }
  // Zooms about a point of the viewport (a pointer, a pinch). quiet: a
  // gesture still going on, which reports its state when it ends.
  function zoomAt(newScale, px, py, quiet) {
    newScale = Math.max(MIN_ZOOM / 100, Math.min(MAX_ZOOM / 100, newScale));
    const [vw, vh] = viewSize();
    const [x, y] = clamp();
    const ix = x + px / scale, iy = y + py / scale;
    state.zoom = Math.round(newScale * 1000) / 10;
    scale = state.zoom / 100;
    state.cx = ix - px / scale + vw / 2 / scale;
    state.cy = iy - py / scale + vh / 2 / scale;
    state.follow = false;
    apply();
    if (!quiet) opts.onState();
  }
  // Zooms about the selected region when there is one the view is on, else
  // about the view's centre.
  function setZoom(z) {
    if (!panes.length) return;
    if (z === "fit") state.zoom = "fit";
    else {
      clamp();
      state.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, z));
    }
    if (state.region >= 0 && state.follow) centreRegion();
    apply();
    opts.onState();
  }
  function step(dir) {
    const now = scale * 100;
    const next = dir > 0 ? LEVELS.find((l) => l > now + 0.01) : LEVELS.slice().reverse().find((l) => l < now - 0.01);
    if (next) setZoom(next);
  }

  // ---- regions --------------------------------------------------------------
  function regionLabel(r) {
    return count.format(r.width) + " × " + count.format(r.height) + " at x " + count.format(r.x) + ", y " + count.format(r.y);
  }
  function showRegion() {
    const regions = state.item.regions || [];
    for (const r of stage.querySelectorAll("rect.region")) r.classList.toggle("current", +r.dataset.index === state.region);
    for (const b of regionList.querySelectorAll("button")) b.setAttribute("aria-current", +b.dataset.index === state.region ? "true" : "false");
    const total = regionsTotal(state.item);
    if (!regions.length) { regionText.textContent = "No regions"; return; }
    if (state.region < 0) { regionText.textContent = count.format(total) + (total === 1 ? " region" : " regions"); return; }
    regionText.textContent = "Region " + count.format(state.region + 1) + " of " + count.format(total) + ": " + regionLabel(regions[state.region]);
  }
  function fillRegionList() {
    const item = state.item, regions = item.regions || [];
    regionBox.hidden = !regions.length;
    const total = regionsTotal(item);
    regionSummary.textContent = "Region list (" + count.format(regions.length) + (total > regions.length ? " of " + count.format(total) : "") + ")";
    regionList.replaceChildren(...regions.map((r, i) => el("li", {}, [el("button", { type: "button", "data-index": i,
      onclick: () => selectRegion(i) }, [count.format(i + 1) + ". " + regionLabel(r) + " · " + count.format(r.pixels) +
      (r.pixels === 1 ? " pixel" : " pixels")])])));
  }
  // Centres the selected region; with fitting, one larger than the view is
  // zoomed out to, with a margin.
  function centreRegion(fitting) {
    const r = state.item.regions[state.region];
    if (!r) return;
    const [vw, vh] = viewSize();
    const s = currentScale();
    if (fitting && (r.width * s > vw * 0.9 || r.height * s > vh * 0.9)) {
      state.zoom = Math.max(MIN_ZOOM, Math.round(Math.min(vw / r.width, vh / r.height) * 80 * 10) / 10);
      scale = state.zoom / 100;
    }
    state.cx = r.x + r.width / 2;
    state.cy = r.y + r.height / 2;
  }
  function selectRegion(i) {
    const regions = state.item.regions || [];
    if (!regions[i] || !panes.length) return;
    state.region = i;
    state.follow = true;
    centreRegion(true);
    apply();
    showRegion();
    opts.announce(regionText.textContent);
    opts.onState();
  }
  function region(dir) {
    const regions = state.item.regions || [];
    if (!regions.length) { opts.announce("This item has no regions"); return; }
    selectRegion(state.region < 0 ? (dir > 0 ? 0 : regions.length - 1) : (state.region + dir + regions.length) % regions.length);
  }

  // ---- pointer: drag to pan, pinch to zoom, tap to flip, swipe for items ---
  const pointers = new Map();
  let gesture = null;
  stage.addEventListener("pointerdown", (e) => {
    if (!e.target.closest(".viewport")) return;
    stage.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const vp = e.target.closest(".viewport").getBoundingClientRect();
    gesture = { sx: e.clientX, sy: e.clientY, cx: state.cx, cy: state.cy, moved: false, vp, type: e.pointerType,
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
    state.cx = gesture.cx - dx / scale;
    state.cy = gesture.cy - dy / scale;
    if (gesture.moved) state.follow = false;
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
      // About the pointer when it is over the view; else as the keys zoom.
      const px = e.clientX - r.left, py = e.clientY - r.top;
      const next = scale * Math.exp(-e.deltaY / 300);
      if (px >= 0 && py >= 0 && px <= r.width && py <= r.height && !(state.follow && state.region >= 0)) zoomAt(next, px, py, true);
      else {
        state.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, Math.round(next * 1000) / 10));
        apply();
      }
      return;
    }
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? r.height : 1;
    const dx = (e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX) * unit, dy = (e.shiftKey && !e.deltaX ? 0 : e.deltaY) * unit;
    panBy(dx / scale, dy / scale);
  }, { passive: false });
  let wheelTimer = 0;
  new ResizeObserver(() => { if (state.item) apply(); }).observe(stage);

  // A new mode keeps the image point at the centre of the view (or the
  // selected region) in the new panes.
  function setMode(mode) {
    if (!MODES.some((m) => m[0] === mode)) return;
    if (noImages(state.item)) { opts.announce("No images are kept for this item"); return; }
    const b = modeButtons.find((x) => x.dataset.mode === mode);
    if (b && b.disabled) { opts.announce(MODES.find((m) => m[0] === mode)[1] + " needs both images"); return; }
    clamp();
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
    note.textContent = item.shown === "accepted" ? "(" + acceptedNote(item) + ")" : changedBelowRule(item) ? "(changed below the rule)"
      : item.path_escaped ? "(bytes that are not UTF-8 shown as %XX)" : "";
    pickLabel.hidden = !approvable(item);
    pick.checked = opts.isSelected(item);
    const parts = numbers(item).map(([k, v]) => el("div", {}, [el("dt", { text: k }), el("dd", { text: v })]));
    const failures = item.failures || [];
    const reasons = item.shown === "accepted" ? failures.map((f) => "measured: " + failureText(item, f))
      : failures.map((f) => failureText(item, f));
    if (item.error) reasons.push(item.error);
    // (replaceChildren would write a null as the text "null".)
    const children = [el("dl", { class: "numbers" }, parts)];
    if (reasons.length) children.push(el("ul", { class: "reasons" + (item.shown === "accepted" ? " accepted-reasons" : "") }, reasons.map((t) => el("li", { text: t }))));
    nums.replaceChildren(...children);
  }

  return {
    state,
    // view: { mode, zoom, cx, cy } or a link's { x, y } (the top-left
    // corner), and region (an index); what it leaves out keeps its value
    // for the same item, or starts over for another.
    open(item, view) {
      const same = state.item === item;
      state.item = item;
      canvas = canvasOf(item) || [1, 1];
      if (!same) {
        state.cx = canvas[0] / 2; state.cy = canvas[1] / 2; state.region = -1; state.follow = false;
        state.flip = "expected";
      }
      // Another item starts at its top-left corner (a long page at its top).
      legacy = same ? null : { x: 0, y: 0 };
      if (view) {
        if ("mode" in view) state.mode = view.mode;
        if ("zoom" in view) state.zoom = view.zoom;
        if ("cx" in view) { state.cx = view.cx; state.cy = view.cy; state.follow = false; legacy = null; }
        else if ("x" in view) { legacy = { x: view.x, y: view.y }; state.follow = false; }
        if ("region" in view) {
          const regions = item.regions || [];
          state.region = view.region >= 0 && view.region < regions.length ? view.region : -1;
          state.follow = state.region >= 0 && !("cx" in view) && !("x" in view);
        }
      }
      root.hidden = false;
      info();
      fillRegionList();
      build();
      showRegion();
    },
    // The view for the address: the centre in image pixels (rounded to a
    // tenth), the region's number.
    view() {
      const out = { mode: state.mode, zoom: state.zoom };
      if (panes.length && state.zoom !== "fit") {
        const [cx, cy] = [state.cx, state.cy];
        out.cx = Math.round(cx * 10) / 10; out.cy = Math.round(cy * 10) / 10;
      }
      if (state.region >= 0) out.region = state.region;
      return out;
    },
    close() { root.hidden = true; state.item = null; stage.replaceChildren(); panes = []; regionBox.open = false; },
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
      const d = 60 / scale;
      if (k === "ArrowLeft") { panBy(-d, 0); return true; }
      if (k === "ArrowRight") { panBy(d, 0); return true; }
      if (k === "ArrowUp") { panBy(0, -d); return true; }
      if (k === "ArrowDown") { panBy(0, d); return true; }
      return false;
    },
  };
}
