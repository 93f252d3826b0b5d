'use strict';
// The table of image pairs the colour-tolerance rule is checked on: small
// canvases made here (colour drifts, alpha levels, anti-aliased glyph-like
// shapes, one-pixel lines, changes on the border, one-pixel-wide and -high
// canvases, noise) and the screenshots in samples/ against each other and
// against altered copies. Every case is a pair of packed RGBA canvases of
// one size; the same seed gives the same table.

const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');

// mulberry32: a small seeded generator, [0, 1).
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : Math.round(v));

function canvas(width, height, fill = [255, 255, 255, 255]) {
  const px = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) px.set(fill, i * 4);
  return { width, height, px };
}

function copy(c) {
  return { width: c.width, height: c.height, px: Uint8Array.from(c.px) };
}

function set(c, x, y, rgba) {
  c.px.set(rgba, (y * c.width + x) * 4);
}

function get(c, x, y) {
  const i = (y * c.width + x) * 4;
  return Array.from(c.px.subarray(i, i + 4));
}

// A smooth gradient with a little noise, opaque.
function gradient(width, height, random) {
  const c = canvas(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const n = Math.floor(random() * 9) - 4;
      set(c, x, y, [clamp((x * 255) / Math.max(width - 1, 1) + n), clamp((y * 255) / Math.max(height - 1, 1) - n),
        clamp(((x + y) * 13) % 256 + n), 255]);
    }
  }
  return c;
}

// Glyph-like shapes drawn with coverage anti-aliasing (8x8 samples a pixel):
// fg over bg by the share of samples inside the shape, shifted by (dx, dy)
// pixels; gamma bends the coverage as a different rasteriser would.
function glyphs(width, height, { fg, bg, dx = 0, dy = 0, gamma = 1, shapes }) {
  const c = canvas(width, height, bg);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let inside = 0;
      for (let sy = 0; sy < 8; sy++) {
        for (let sx = 0; sx < 8; sx++) {
          const px = x + (sx + 0.5) / 8 - dx, py = y + (sy + 0.5) / 8 - dy;
          if (shapes.some((shape) => shape(px, py))) inside++;
        }
      }
      const cover = Math.pow(inside / 64, gamma);
      set(c, x, y, [0, 1, 2, 3].map((k) => clamp(bg[k] + (fg[k] - bg[k]) * cover)));
    }
  }
  return c;
}

const ring = (cx, cy, r0, r1) => (x, y) => {
  const d = Math.hypot(x - cx, y - cy);
  return d >= r0 && d <= r1;
};
const bar = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
const stroke = (x0, y0, x1, y1, half) => (x, y) => {
  const vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
  const t = Math.max(0, Math.min(1, ((x - x0) * vx + (y - y0) * vy) / len2));
  return Math.hypot(x - (x0 + t * vx), y - (y0 + t * vy)) <= half;
};
// A line of "text": O, l, /, x and a T, each about 7 pixels high.
function textShapes(x0, y0) {
  return [
    ring(x0 + 3.5, y0 + 4, 2, 3.3),
    bar(x0 + 8, y0 + 0.5, x0 + 9.2, y0 + 7.5),
    stroke(x0 + 11, y0 + 7.5, x0 + 15, y0 + 0.5, 0.6),
    stroke(x0 + 17, y0 + 1, x0 + 22, y0 + 7.5, 0.55),
    stroke(x0 + 22, y0 + 1, x0 + 17, y0 + 7.5, 0.55),
    bar(x0 + 24, y0 + 0.5, x0 + 30, y0 + 1.6),
    bar(x0 + 26.4, y0 + 0.5, x0 + 27.6, y0 + 7.5),
  ];
}

function drifts(cases, random) {
  const base = gradient(16, 12, random);
  const channels = { r: [0], g: [1], b: [2], rgb: [0, 1, 2], alpha: [3] };
  for (const [name, which] of Object.entries(channels)) {
    for (let level = 1; level <= 10; level++) {
      for (const sign of [1, -1]) {
        const b = copy(base);
        for (let i = 0; i < b.width * b.height; i++) {
          for (const k of which) b.px[i * 4 + k] = clamp(b.px[i * 4 + k] + sign * level);
        }
        cases.push({ name: `drift ${name} ${sign > 0 ? '+' : '-'}${level}`, a: base, b });
      }
    }
  }
  // One pixel drifting in the middle of a flat area, and of a gradient.
  for (let level = 1; level <= 10; level++) {
    const flat = canvas(9, 9, [120, 130, 140, 255]);
    const b = copy(flat);
    set(b, 4, 4, [120 + level, 130, 140 - level, 255]);
    cases.push({ name: `flat, one pixel +${level}`, a: flat, b });
  }
}

function alphas(cases, random) {
  const levels = [0, 1, 128, 254, 255];
  for (const alphaA of levels) {
    for (const alphaB of levels) {
      const a = canvas(10, 8), b = canvas(10, 8);
      for (let y = 0; y < 8; y++) {
        for (let x = 0; x < 10; x++) {
          const colour = [Math.floor(random() * 256), Math.floor(random() * 256), Math.floor(random() * 256)];
          // Columns 0-3: the same colour; 4-6: drifted by 1 to 10; 7-9: another colour.
          const other = x < 4 ? colour : x < 7 ? colour.map((v) => clamp(v + 1 + Math.floor(random() * 10)))
            : [Math.floor(random() * 256), Math.floor(random() * 256), Math.floor(random() * 256)];
          set(a, x, y, [...colour, alphaA]);
          set(b, x, y, [...other, alphaB]);
        }
      }
      cases.push({ name: `alpha ${alphaA} against ${alphaB}`, a, b });
    }
  }
  // Translucent anti-aliased text on a transparent canvas, moved a little.
  for (const alpha of [1, 128, 254]) {
    const style = { fg: [20, 20, 20, alpha], bg: [255, 255, 255, 0], shapes: textShapes(1, 1) };
    cases.push({ name: `translucent text ${alpha}, shifted`, a: glyphs(33, 10, style),
      b: glyphs(33, 10, { ...style, dx: 0.35 }) });
  }
}

function edges(cases) {
  const styles = [
    ['dark on light', [15, 15, 15, 255], [250, 250, 250, 255]],
    ['light on dark', [240, 240, 240, 255], [20, 24, 30, 255]],
    ['blue on yellow', [30, 60, 200, 255], [250, 240, 150, 255]],
    ['grey on grey', [110, 110, 110, 255], [140, 140, 140, 255]],
  ];
  for (const [name, fg, bg] of styles) {
    const shapes = textShapes(2, 2);
    const a = glyphs(35, 12, { fg, bg, shapes });
    const variants = [
      ['shifted 0.25 px', { dx: 0.25 }], ['shifted 0.5 px down', { dy: 0.5 }], ['shifted 1 px', { dx: 1 }],
      ['bolder', { gamma: 0.7 }], ['thinner', { gamma: 1.6 }],
    ];
    for (const [variant, options] of variants) {
      cases.push({ name: `text ${name}, ${variant}`, a, b: glyphs(35, 12, { fg, bg, shapes, ...options }) });
    }
    // The same text against an unanti-aliased copy (coverage rounded to 0 or 1).
    const sharp = glyphs(35, 12, { fg, bg, shapes, gamma: 1 });
    for (let i = 0; i < sharp.width * sharp.height; i++) {
      const far = Math.abs(sharp.px[i * 4] - bg[0]) > Math.abs(sharp.px[i * 4] - fg[0]);
      sharp.px.set(far ? fg : bg, i * 4);
    }
    cases.push({ name: `text ${name}, against aliased`, a, b: sharp });
  }
  // Text touching every border of its canvas.
  const shapes = textShapes(-1, -1);
  const style = { fg: [0, 0, 0, 255], bg: [255, 255, 255, 255], shapes };
  cases.push({ name: 'text over the borders, shifted', a: glyphs(29, 7, style), b: glyphs(29, 7, { ...style, dx: 0.4, dy: 0.3 }) });
}

function lines(cases) {
  const base = canvas(20, 14, [245, 245, 245, 255]);
  const draw = (c, points, rgba) => { for (const [x, y] of points) set(c, x, y, rgba); return c; };
  const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
  const shapes = {
    horizontal: range(14, (i) => [3 + i, 6]),
    vertical: range(10, (i) => [9, 2 + i]),
    diagonal: range(10, (i) => [4 + i, 2 + i]),
    'on the top row': range(20, (i) => [i, 0]),
    'on the last column': range(14, (i) => [19, i]),
  };
  for (const [name, points] of Object.entries(shapes)) {
    for (const [shade, rgba] of [['black', [0, 0, 0, 255]], ['grey', [128, 128, 128, 255]], ['light', [225, 225, 225, 255]]]) {
      cases.push({ name: `one-pixel ${shade} line, ${name}`, a: base, b: draw(copy(base), points, rgba) });
    }
  }
  // A line moved by one pixel, and a line beside a black area.
  const lineA = draw(copy(base), shapes.horizontal, [0, 0, 0, 255]);
  const lineB = draw(copy(base), shapes.horizontal.map(([x, y]) => [x, y + 1]), [0, 0, 0, 255]);
  cases.push({ name: 'one-pixel line moved down', a: lineA, b: lineB });
  const block = canvas(20, 14, [245, 245, 245, 255]);
  for (let y = 0; y < 14; y++) for (let x = 0; x < 8; x++) set(block, x, y, [0, 0, 0, 255]);
  const withGrey = draw(copy(block), range(14, (i) => [8, i]), [128, 128, 128, 255]);
  const withPartialGrey = draw(copy(block), range(5, (i) => [8, 3 + i]), [90, 90, 90, 255]);
  cases.push({ name: 'grey column beside a black area', a: block, b: withGrey });
  cases.push({ name: 'grey segment beside a black area', a: block, b: withPartialGrey });
  cases.push({ name: 'grey segment beside a black area, other way', a: withPartialGrey, b: block });
}

function borders(cases, random) {
  const base = canvas(12, 9, [200, 210, 220, 255]);
  // Black left half: edges reach the top and bottom borders.
  for (let y = 0; y < 9; y++) for (let x = 0; x < 6; x++) set(base, x, y, [10, 10, 10, 255]);
  const spots = { 'top-left corner': [0, 0], 'top edge at the boundary': [6, 0], 'bottom edge at the boundary': [5, 8],
    'last column': [11, 4], 'first column': [0, 5], 'bottom-right corner': [11, 8], 'middle of the boundary': [6, 4] };
  for (const [name, [x, y]] of Object.entries(spots)) {
    for (const rgba of [[100, 105, 110, 255], [180, 190, 200, 255], [12, 10, 10, 255]]) {
      const b = copy(base);
      set(b, x, y, rgba);
      cases.push({ name: `border: ${name} to ${rgba.slice(0, 3)}`, a: base, b });
      cases.push({ name: `border: ${name} to ${rgba.slice(0, 3)}, other way`, a: b, b: base });
    }
  }
  // Every border pixel changed at random.
  const b = copy(base);
  for (let x = 0; x < 12; x++) for (const y of [0, 8]) set(b, x, y, [Math.floor(random() * 256), 128, 128, 255]);
  for (let y = 0; y < 9; y++) for (const x of [0, 11]) set(b, x, y, [128, Math.floor(random() * 256), 128, 255]);
  cases.push({ name: 'border: every border pixel', a: base, b });
}

function narrow(cases, random) {
  const pick = (palette) => palette[Math.floor(random() * palette.length)];
  const palette = [[0, 0, 0, 255], [128, 128, 128, 255], [255, 255, 255, 255], [60, 60, 60, 255], [255, 255, 255, 0]];
  const sizes = [[1, 1], [1, 2], [2, 1], [1, 3], [3, 1], [1, 17], [17, 1], [1, 64], [64, 1], [2, 2], [2, 9], [9, 2]];
  for (const [w, h] of sizes) {
    for (let round = 0; round < 4; round++) {
      const a = canvas(w, h), b = canvas(w, h);
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const p = pick(palette);
          set(a, x, y, p);
          set(b, x, y, random() < 0.4 ? pick(palette) : p);
        }
      }
      cases.push({ name: `${w}x${h} canvas, round ${round}`, a, b });
    }
  }
  // Stripes black, grey, white along a line: the grey one between.
  for (const [w, h] of [[1, 9], [9, 1]]) {
    const a = canvas(w, h), b = canvas(w, h);
    for (let i = 0; i < 9; i++) {
      const v = i < 4 ? 0 : 255;
      const [x, y] = w === 1 ? [0, i] : [i, 0];
      set(a, x, y, [v, v, v, 255]);
      set(b, x, y, i === 4 ? [128, 128, 128, 255] : [v, v, v, 255]);
    }
    cases.push({ name: `${w}x${h} edge with a grey pixel`, a, b });
  }
  cases.push({ name: '1x1 one level', a: canvas(1, 1, [10, 10, 10, 255]), b: canvas(1, 1, [11, 10, 10, 255]) });
  cases.push({ name: '1x1 transparent colours', a: canvas(1, 1, [10, 200, 10, 0]), b: canvas(1, 1, [250, 0, 90, 0]) });
}

function noise(cases, random) {
  const size = [61, 47];
  const full = () => {
    const c = canvas(...size);
    for (let i = 0; i < c.px.length; i++) c.px[i] = Math.floor(random() * 256);
    return c;
  };
  const a = full();
  cases.push({ name: 'noise against other noise', a, b: full() });
  for (const share of [0.01, 0.2]) {
    const b = copy(a);
    for (let i = 0; i < b.px.length; i++) if (random() < share) b.px[i] = clamp(b.px[i] + Math.floor(random() * 41) - 20);
    cases.push({ name: `noise, ${share * 100}% of bytes changed`, a, b });
  }
  // Noise of three colours, so that neighbours share bytes, with sparse changes.
  const palette = [[0, 0, 0, 255], [128, 128, 128, 255], [255, 255, 255, 255]];
  for (let round = 0; round < 3; round++) {
    const p = canvas(...size), q = canvas(...size);
    for (let y = 0; y < size[1]; y++) {
      for (let x = 0; x < size[0]; x++) {
        const colour = palette[Math.floor(random() * 3)];
        set(p, x, y, colour);
        set(q, x, y, random() < 0.1 ? palette[Math.floor(random() * 3)] : colour);
      }
    }
    cases.push({ name: `three-colour noise, round ${round}`, a: p, b: q });
  }
  // Opaque noise drifting by 3 everywhere.
  const b = copy(a);
  for (let i = 0; i < b.px.length; i++) if (i % 4 !== 3) b.px[i] = clamp(b.px[i] + 3);
  cases.push({ name: 'noise drifting by 3', a, b });
}

function readPng(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  return { width: png.width, height: png.height, px: Uint8Array.from(png.data) };
}

function samples(cases, random, folder) {
  const files = fs.readdirSync(folder).filter((f) => f.endsWith('.png')).sort();
  const images = files.map((f) => ({ name: f, image: readPng(path.join(folder, f)) }));
  for (const p of images) {
    for (const q of images) {
      if (p !== q && p.image.width === q.image.width && p.image.height === q.image.height) {
        cases.push({ name: `sample ${p.name} against ${q.name}`, a: p.image, b: q.image });
      }
    }
  }
  for (const { name, image } of images) {
    const altered = {
      'drift +1': (b) => { for (let i = 0; i < b.px.length; i++) if (i % 4 !== 3) b.px[i] = clamp(b.px[i] + 1); },
      'drift -3': (b) => { for (let i = 0; i < b.px.length; i++) if (i % 4 !== 3) b.px[i] = clamp(b.px[i] - 3); },
      'alpha 254': (b) => { for (let i = 3; i < b.px.length; i += 4) b.px[i] = 254; },
      'shifted one pixel right': (b) => {
        for (let y = 0; y < b.height; y++) for (let x = b.width - 1; x > 0; x--) set(b, x, y, get(image, x - 1, y));
      },
      'softened edges': (b) => {
        // Each pixel averaged with its right neighbour where they differ much: new anti-aliasing.
        for (let y = 0; y < b.height; y++) {
          for (let x = 0; x + 1 < b.width; x++) {
            const p = get(image, x, y), q = get(image, x + 1, y);
            if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 90) {
              set(b, x, y, p.map((v, k) => (k === 3 ? v : clamp((v + q[k]) / 2))));
            }
          }
        }
      },
      'noise on 1%': (b) => {
        for (let i = 0; i < b.px.length; i++) if (i % 4 !== 3 && random() < 0.01) b.px[i] = Math.floor(random() * 256);
      },
    };
    for (const [how, alter] of Object.entries(altered)) {
      const b = copy(image);
      alter(b);
      cases.push({ name: `sample ${name}, ${how}`, a: image, b });
    }
  }
}

// The whole table; samplesFolder holds the screenshots (samples/).
function tolerancePairs(samplesFolder) {
  const random = generator(20100401);
  const cases = [];
  drifts(cases, random);
  alphas(cases, random);
  edges(cases);
  lines(cases);
  borders(cases, random);
  narrow(cases, random);
  noise(cases, random);
  samples(cases, random, samplesFolder);
  return cases;
}

// Writes a canvas as an 8-bit RGBA PNG.
function writePng(file, c) {
  const png = new PNG({ width: c.width, height: c.height, colorType: 6, inputColorType: 6, inputHasAlpha: true });
  Buffer.from(c.px.buffer, c.px.byteOffset, c.px.byteLength).copy(png.data);
  fs.writeFileSync(file, PNG.sync.write(png, { colorType: 6, inputColorType: 6, inputHasAlpha: true }));
}

// A pixelmatch run's outcome in the terms of ovimar_tolerance_counts: the
// pixels counted, those drawn in the anti-aliasing colour, and the FNV-1a
// hash of the marks (0 unchanged, 1 counted, 2 anti-aliased, a byte a pixel).
// The diff colours are pure red and pure blue, which no grey pixel of the
// output can be.
function pixelmatchOutcome(pixelmatch, a, b, threshold, includeAA) {
  const out = new Uint8Array(a.px.length);
  const counted = pixelmatch(a.px, b.px, out, a.width, a.height,
    { threshold, includeAA, diffColor: [255, 0, 0], aaColor: [0, 0, 255] });
  let red = 0, blue = 0, hash = 2166136261;
  for (let i = 0; i < out.length; i += 4) {
    const isRed = out[i] === 255 && out[i + 1] === 0 && out[i + 2] === 0;
    const isBlue = out[i] === 0 && out[i + 1] === 0 && out[i + 2] === 255;
    red += isRed;
    blue += isBlue;
    hash = Math.imul(hash ^ (isRed ? 1 : isBlue ? 2 : 0), 16777619) >>> 0;
  }
  if (red !== counted) throw new Error(`pixelmatch returned ${counted} but drew ${red} pixels in the diff colour`);
  return { counted, antialiased: blue, hash };
}

module.exports = { tolerancePairs, writePng, readPng, pixelmatchOutcome };
