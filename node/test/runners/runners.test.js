'use strict';
// toMatchImageSnapshot under the real runners: Jest, Vitest and Playwright's
// test runner, from this folder's node_modules (scripts/setup.sh --tests).
// Each run writes a fixture project into a temporary folder (a test file
// driven by cases.json, generated PNGs, the baselines a case starts from)
// and runs the runner on it, then checks its exit status, its JSON report
// (each test's outcome and message, the snapshot summary) and the files
// left in __image_snapshots__. OVIMAR_CLI names the ovimar program under
// test.
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawn } = require('node:child_process');

const here = __dirname;
const packageDir = path.resolve(here, '..', '..');
const modules = path.join(here, 'node_modules');
const samples = process.env.OVIMAR_SAMPLES || path.resolve(packageDir, '..', 'samples');
const cli = process.env.OVIMAR_CLI;

// ---- images -------------------------------------------------------------------------
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// An 8-bit RGBA PNG of rows of [r, g, b, a]; level changes the bytes only.
function png(pixels, level = 1) {
  const height = pixels.length;
  const width = pixels[0].length;
  const raw = Buffer.concat(pixels.map((row) => Buffer.from([0, ...row.flat()])));
  const chunk = (kind, data) => {
    const body = Buffer.concat([Buffer.from(kind, 'latin1'), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level })), chunk('IEND', Buffer.alloc(0))]);
}
// The busy test picture of tests/image_files.py, and a copy with the first
// `count` pixels of its scatter ((0,0), (3,1), (6,2), (9,3), (12,4), ...) black.
const pattern = (w, h, seed = 0) => Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) =>
  [(x * 7 + seed) % 200 + 20, (y * 5 + seed * 3) % 200 + 20, (x * y + seed) % 200 + 20, 255]));
function changed(pixels, count) {
  const out = pixels.map((row) => row.map((p) => [...p]));
  for (let i = 0; i < count; i++) out[i % out.length][(i * 3) % out[0].length] = [0, 0, 0, 255];
  return out;
}
// A 24-bit bottom-up BMP (alpha dropped).
function bmp(pixels) {
  const height = pixels.length;
  const width = pixels[0].length;
  const stride = (width * 3 + 3) & ~3;
  const body = Buffer.alloc(stride * height);
  pixels.forEach((row, y) => row.forEach(([r, g, b], x) => body.set([b, g, r], (height - 1 - y) * stride + x * 3)));
  const header = Buffer.alloc(54);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(54 + body.length, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(24, 28);
  header.writeUInt32LE(body.length, 34);
  return Buffer.concat([header, body]);
}
const flat = (w, h) => Array.from({ length: h }, () => Array.from({ length: w }, () => [40, 120, 200, 255]));
// Every colour channel moved by `levels`, as a renderer's colour drift does.
const drift = (pixels, levels) => pixels.map((row) => row.map(([r, g, b, a]) => [r + levels, g + levels, b + levels, a]));
// 20x10: white on the left, black from x = 10; `aa` makes column 10 grey, an
// anti-aliased edge, and `spot` adds a red 2x2 square at 2,2 (a real change).
const edge = ({ aa = false, spot = false } = {}) => Array.from({ length: 10 }, (_, y) => Array.from({ length: 20 }, (_, x) => {
  if (spot && x >= 2 && x < 4 && y >= 2 && y < 4) return [255, 0, 0, 255];
  if (x < 10) return [255, 255, 255, 255];
  return aa && x === 10 ? [128, 128, 128, 255] : [0, 0, 0, 255];
}));

const images = {
  'base.png': png(pattern(20, 10)),
  'base-level9.png': png(pattern(20, 10), 9), // the same pixels, other bytes
  'five.png': png(changed(pattern(20, 10), 5)),
  'wide.png': png(pattern(24, 10)),
  'flat.png': png(flat(20, 10)),
  'flat-large.png': png(flat(40, 20)),
  'other.png': png(pattern(20, 10, 1)),
  'base.bmp': bmp(pattern(20, 10)),
  'five.bmp': bmp(changed(pattern(20, 10), 5)),
  'drift.png': png(drift(pattern(20, 10), 3)),
  'flat-plus1.png': png(drift(flat(20, 10), 1)),
  'edge.png': png(edge()),
  'edge-aa.png': png(edge({ aa: true })),
  'edge-aa-spot.png': png(edge({ aa: true, spot: true })),
  // A PNG signature and then nothing the decoder can read.
  'broken.png': Buffer.concat([images0(), Buffer.from('not a PNG stream')]),
};
function images0() {
  return Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
}

// ---- the cases ----------------------------------------------------------------------
// Each case is one test of the fixture. `shots` are its toMatchImageSnapshot
// calls in order (image, options, as a path or a Buffer); `baselines` the
// snapshot files it starts from, by counter; the modes say what each run
// expects: 'pass', 'written' (passes, the received image becomes the
// baseline), 'updated' (the same for a failing baseline), or a list of
// patterns the failure message must hold. A case without a mode is left
// out of that run.
const diffOut = (id) => [`__diff_output__/${id}-received.png`, `__diff_output__/${id}-diff.png`];
const cases = [
  { name: 'identical bytes', shots: [{ image: 'base.png' }], baselines: ['base.png'],
    default: 'pass', ci: 'pass', update: 'pass', nocli: 'pass' },
  { name: 'same pixels in other bytes', shots: [{ image: 'base-level9.png' }], baselines: ['base.png'],
    default: 'pass', update: 'pass', nocli: [/OVIMAR_CLI: not set|OVIMAR_CLI=\S+: no such executable file/,
      /Set OVIMAR_CLI to the path of the ovimar program/] },
  { name: 'fails on any differing pixel', shots: [{ image: 'five.png', asPath: true }], baselines: ['base.png'],
    default: [/maxDiffPixels: 5 differing pixels, the limit is 0/, /- Snapshot: 20x10 +__image_snapshots__\/ID-snap\.png/,
      /\+ Received: 20x10 +__image_snapshots__\/__diff_output__\/ID-received\.png/,
      /Difference: +__image_snapshots__\/__diff_output__\/ID-diff\.png/, /5 of 200 pixels differ \(ratio 0\.025\)/,
      /Largest changes: 1x1 at 0,0 \(1 pixel\), 1x1 at 3,1 \(1 pixel\), 1x1 at 6,2 \(1 pixel\); 5 regions in all/,
      /Run with (-u|--update-snapshots \(-u\)) to accept/],
    failureFiles: true, ci: [/maxDiffPixels: 5/], update: 'updated' },
  { name: 'passes within the pixel limit', shots: [{ image: 'five.png', options: { maxDiffPixels: 5 } }],
    baselines: ['base.png'], default: 'pass' },
  { name: 'fails on the pixel ratio', shots: [{ image: 'five.png', options: { maxDiffPixelRatio: 0.01 } }],
    baselines: ['base.png'], default: [/maxDiffPixelRatio: a ratio of 0\.025 differs, the limit is 0\.01/],
    failureFiles: true },
  { name: 'fails on the similarity', shots: [{ image: 'five.png', options: { minSimilarity: 99.9 } }],
    baselines: ['base.png'], default: [/minSimilarity: the similarity is 99\.6\d*, the limit is 99\.9/] },
  { name: 'fails on the perceptual similarity', shots: [{ image: 'dashboard-after.png', options: { minPerceptual: 90 } }],
    baselines: ['dashboard-before.png'],
    default: [/minPerceptual: the perceptual similarity is 87\.5, the limit is 90/, /3025 of 64000 pixels differ/] },
  { name: 'fails on a size change', shots: [{ image: 'wide.png', options: { maxDiffPixelRatio: 1 } }],
    baselines: ['base.png'], default: [/the size changed from 20x10 to 24x10/, /- Snapshot: 20x10/, /\+ Received: 24x10/],
    failureFiles: true },
  { name: 'allows a size change when asked', shots: [{ image: 'flat-large.png', options: { allowSizeChange: true } }],
    baselines: ['flat.png'], default: 'pass' },
  { name: 'allow size change resize is the same as true', shots: [{ image: 'flat-large.png', options: { allowSizeChange: 'resize' } }],
    baselines: ['flat.png'], default: 'pass' },
  { name: 'a resized size change names its canvas', shots: [{ image: 'wide.png', options: { allowSizeChange: true } }],
    baselines: ['base.png'], default: [/Canvas: +20x10, the received image resized to the snapshot's size/] },
  // 'pad': the 20 columns both have match, the 4 padded ones all differ.
  { name: 'pads a size change when asked', shots: [{ image: 'wide.png', options: { allowSizeChange: 'pad' } }],
    baselines: ['base.png'], failureFiles: true,
    default: [/maxDiffPixels: 40 differing pixels, the limit is 0/, /- Snapshot: 20x10/, /\+ Received: 24x10/,
      /Canvas: +24x10, padded/, /^40 of 240 pixels differ \(ratio 0\.16666666666666666\)$/m,
      /Largest changes: 4x10 at 20,0 \(40 pixels\)$/m] },
  { name: 'pads the smaller image, the snapshot or the received one',
    shots: [{ image: 'wide.png', options: { allowSizeChange: 'pad', maxDiffPixels: 40 } },
      { image: 'base.png', options: { allowSizeChange: 'pad', maxDiffPixels: 40 } }],
    baselines: ['base.png', 'wide.png'], default: 'pass' },
  // The pixel rule: exact by default, a colour distance with a threshold.
  { name: 'a colour drift of 3 levels differs by the exact rule', shots: [{ image: 'drift.png' }], baselines: ['base.png'],
    default: [/maxDiffPixels: 200 differing pixels, the limit is 0/, /^200 of 200 pixels differ \(ratio 1\), similarity/m] },
  { name: 'a colour drift of 3 levels passes threshold 0.1', shots: [{ image: 'drift.png', options: { threshold: 0.1 } }],
    baselines: ['base.png'], default: 'pass', ci: 'pass', update: 'pass' },
  { name: 'a change of 1 level passes the exact rule', shots: [{ image: 'flat-plus1.png' }], baselines: ['flat.png'],
    default: 'pass' },
  { name: 'threshold 0 counts a change of 1 level', shots: [{ image: 'flat-plus1.png', options: { threshold: 0 } }],
    baselines: ['flat.png'],
    default: [/maxDiffPixels: 200 differing pixels at threshold 0 \(0 anti-aliased pixels ignored\), the limit is 0/,
      /^200 of 200 pixels differ at threshold 0 \(ratio 1\), 0 anti-aliased pixels ignored; 0 by the exact rule, similarity/m] },
  { name: 'an anti-aliased edge is ignored under a threshold', shots: [{ image: 'edge-aa.png', options: { threshold: 0.1 } }],
    baselines: ['edge.png'], default: 'pass' },
  { name: 'an anti-aliased edge counts when asked',
    shots: [{ image: 'edge-aa.png', options: { threshold: 0.1, antialiasing: 'count' } }], baselines: ['edge.png'],
    failureFiles: true,
    default: [/maxDiffPixels: 10 differing pixels at threshold 0\.1 \(anti-aliased pixels counted\), the limit is 0/,
      /^10 of 200 pixels differ at threshold 0\.1 \(ratio 0\.05\), anti-aliased pixels counted; 10 by the exact rule/m,
      /Largest changes: 1x10 at 10,0 \(10 pixels\)$/m] },
  { name: 'a real change beside an anti-aliased edge',
    shots: [{ image: 'edge-aa-spot.png', options: { threshold: 0.1, antialiasing: 'ignore', maxDiffPixels: 3, maxDiffPixelRatio: 0.01 } }],
    baselines: ['edge.png'],
    default: [/maxDiffPixels: 4 differing pixels at threshold 0\.1 \(10 anti-aliased pixels ignored\), the limit is 3/,
      /maxDiffPixelRatio: a ratio of 0\.02 differs at threshold 0\.1 \(10 anti-aliased pixels ignored\), the limit is 0\.01/,
      /^4 of 200 pixels differ at threshold 0\.1 \(ratio 0\.02\), 10 anti-aliased pixels ignored; 14 by the exact rule/m,
      /Largest changes: 2x2 at 2,2 \(4 pixels\)$/m] },
  { name: 'a threshold with masks',
    shots: [{ image: 'edge-aa-spot.png', options: { threshold: 0.1, antialiasing: 'count', masks: [{ x: 0, y: 0, width: 5, height: 5 }] } }],
    baselines: ['edge.png'],
    default: [/maxDiffPixels: 10 differing pixels outside the masks at threshold 0\.1 \(anti-aliased pixels counted\), the limit is 0/,
      /^10 of 200 pixels outside the masks differ at threshold 0\.1 \(ratio 0\.05\), anti-aliased pixels counted; 14 by the exact rule/m,
      /Largest changes: 1x10 at 10,0 \(10 pixels\)$/m] },
  // Wrong values are the matcher's errors, before any image is read.
  { name: 'a threshold above 1', shots: [{ image: 'base.png', options: { threshold: 1.5 } }], baselines: ['base.png'],
    default: [/toMatchImageSnapshot: threshold must be a number from 0 to 1 .*; received 1\.5/] },
  { name: 'a threshold that is not a number', shots: [{ image: 'base.png', options: { threshold: '0.1' } }], baselines: ['base.png'],
    default: [/toMatchImageSnapshot: threshold must be a number from 0 to 1 .*; received '0\.1'/] },
  { name: 'an unknown antialiasing', shots: [{ image: 'base.png', options: { threshold: 0.1, antialiasing: 'off' } }],
    baselines: ['base.png'], default: [/toMatchImageSnapshot: antialiasing must be 'ignore' or 'count'; received 'off'/] },
  { name: 'antialiasing without a threshold', shots: [{ image: 'five.png', options: { antialiasing: 'count' } }],
    baselines: ['base.png'], default: [/toMatchImageSnapshot: antialiasing applies only with a threshold/] },
  { name: 'an unknown size change mode', shots: [{ image: 'wide.png', options: { allowSizeChange: 'crop' } }],
    baselines: ['base.png'], default: [/toMatchImageSnapshot: allowSizeChange must be true \(or 'resize'\), 'pad' or false; received 'crop'/] },
  { name: 'leaves masked pixels out',
    shots: [{ image: 'five.png', options: { masks: [{ x: 0, y: 0, width: 13, height: 5 }] } }],
    baselines: ['base.png'], default: 'pass' },
  { name: 'counts the pixels outside the masks',
    shots: [{ image: 'five.png', options: { masks: [{ x: 0, y: 0, width: 10, height: 10 }, { x: 15, y: 0, width: 5, height: 5 }] } }],
    baselines: ['base.png'],
    default: [/maxDiffPixels: 1 differing pixels outside the masks, the limit is 0/, /5 of 200 pixels differ .*, 1 outside the masks/,
      /Largest changes: 1x1 at 12,4 \(1 pixel\)$/m] },
  { name: 'a missing baseline', shots: [{ image: 'other.png' }], baselines: [],
    default: 'written', update: 'written', ci: [/No image snapshot __image_snapshots__\/ID-snap\.png exists/, /in CI mode|with --update-snapshots=none/] },
  { name: 'two snapshots in one test', shots: [{ image: 'base.png' }, { image: 'other.png' }], baselines: [],
    default: 'written', update: 'written', ci: [/No image snapshot/] },
  { name: 'the second of two differs', shots: [{ image: 'base.png' }, { image: 'five.png' }],
    baselines: ['base.png', 'base.png'], default: [/differs from its snapshot \(ID2\)/, /__diff_output__\/ID2-diff\.png/],
    update: 'updated' },
  { name: 'an undecodable image is an error', shots: [{ image: 'broken.png' }], baselines: ['base.png'],
    default: [/ovimar compare could not compare the images: .*broken|ovimar compare could not compare the images: .*received/],
    update: [/could not compare the images/] },
  { name: 'bmp images keep their format', shots: [{ image: 'base.bmp' }, { image: 'five.bmp' }],
    baselines: ['base.bmp', 'base.bmp'], ext: 'bmp',
    default: [/maxDiffPixels: 5 differing pixels/, /__diff_output__\/ID2-received\.bmp/], update: 'updated' },
  { name: 'an image over the pixel limit is refused', shots: [{ image: 'five.png', options: { maxPixels: 100 } }],
    baselines: ['base.png'], default: [/could not compare the images: .*100/] },
  { name: 'an unknown option', shots: [{ image: 'base.png', options: { includeAA: true } }], baselines: ['base.png'],
    default: [/unknown option "includeAA" \(known: .*\); "includeAA": use customDiffConfig: \{ includeAA \} or antialiasing: 'count'/] },
  // jest-image-snapshot's options, mapped: failureThreshold counts at most
  // that many pixels (or that ratio); customDiffConfig is pixelmatch's rule
  // with its threshold 0.01 and anti-aliasing ignored unless includeAA.
  { name: 'failureThreshold at the count passes', shots: [{ image: 'five.png', options: { failureThreshold: 5 } }],
    baselines: ['base.png'], default: 'pass' },
  { name: 'failureThreshold one below the count fails', shots: [{ image: 'five.png', options: { failureThreshold: 4.9 } }],
    baselines: ['base.png'], default: [/^  failureThreshold: 5 differing pixels, the limit is 4$/m] },
  { name: 'failureThreshold as a ratio',
    shots: [{ image: 'five.png', options: { failureThreshold: 0.025, failureThresholdType: 'percent' } },
      { image: 'five.png', options: { failureThreshold: 0.02, failureThresholdType: 'percent' } }],
    baselines: ['base.png', 'base.png'], default: [/failureThreshold: a ratio of 0\.025 differs, the limit is 0\.02/] },
  { name: 'customDiffConfig {} counts a drift of 3 levels',
    shots: [{ image: 'drift.png', options: { customDiffConfig: {} } }], baselines: ['base.png'],
    default: [/maxDiffPixels: 200 differing pixels at threshold 0\.01 \(0 anti-aliased pixels ignored\)/] },
  { name: 'customDiffConfig {} passes a drift of 1 level and an anti-aliased edge',
    shots: [{ image: 'flat-plus1.png', options: { customDiffConfig: {} } }, { image: 'edge-aa.png', options: { customDiffConfig: {} } }],
    baselines: ['flat.png', 'edge.png'], default: 'pass' },
  { name: 'customDiffConfig threshold and includeAA',
    shots: [{ image: 'drift.png', options: { customDiffConfig: { threshold: 0.1 } } },
      { image: 'edge-aa.png', options: { customDiffConfig: { includeAA: true } } }],
    baselines: ['base.png', 'edge.png'], default: [/differs from its snapshot \(ID2\)/, /anti-aliased pixels counted/] },
  { name: 'allowSizeMismatch pads', shots: [{ image: 'wide.png', options: { allowSizeMismatch: true } },
    { image: 'wide.png', options: { allowSizeMismatch: true, failureThreshold: 40 } }], baselines: ['base.png', 'base.png'],
    default: [/differs from its snapshot \(ID\)/, /Canvas: +24x10, padded/] },
  { name: 'an option that cannot be honoured', shots: [{ image: 'five.png', options: { comparisonMethod: 'ssim' } }],
    baselines: ['base.png'],
    default: [/toMatchImageSnapshot: comparisonMethod: 'ssim' cannot be honoured: .*use minSimilarity or minPerceptual/] },
  { name: 'blur cannot be honoured', shots: [{ image: 'five.png', options: { blur: 2, runInProcess: false } }],
    baselines: ['base.png'], default: [/toMatchImageSnapshot: blur: 2 cannot be honoured: ovimar compares the pixels as they are/] },
  { name: 'a peer option beside its own', shots: [{ image: 'five.png', options: { failureThreshold: 5, maxDiffPixels: 5 } }],
    baselines: ['base.png'], default: [/give failureThreshold or maxDiffPixels, not both/] },
  { name: 'the received image in customReceivedDir',
    shots: [{ image: 'five.png', options: { customReceivedDir: 'received-images', storeReceivedOnFailure: false } }],
    baselines: ['base.png'], default: [/\+ Received: 20x10 +received-images\/ID-received\.png/] },
  // The composite as the -diff file: snapshot | difference | received.
  { name: 'a composite side by side', shots: [{ image: 'five.png', options: { composite: true } }], baselines: ['base.png'],
    failureFiles: true, diffSize: [60, 10], default: [/Difference: +__image_snapshots__\/__diff_output__\/ID-diff\.png/] },
  { name: 'a composite stacked, by onlyDiff false', shots: [{ image: 'five.bmp', options: { onlyDiff: false, diffDirection: 'vertical' } }],
    baselines: ['base.bmp'], ext: 'bmp', diffSize: [20, 30], default: [/maxDiffPixels: 5/] },
  // configureToMatchImageSnapshot: defaults that a call's options replace,
  // customDiffConfig merged key by key.
  { name: 'configured defaults', shots: [{ image: 'five.png', configure: { failureThreshold: 5 } },
    { image: 'five.png', configure: { failureThreshold: 5 }, options: { failureThreshold: 4 } },
    { image: 'edge-aa.png', configure: { customDiffConfig: { threshold: 0.1 } }, options: { customDiffConfig: { includeAA: true } } }],
    baselines: ['base.png', 'base.png', 'edge.png'],
    default: [/differs from its snapshot \(ID2\)/, /failureThreshold: 5 differing pixels, the limit is 4/] },
  { name: 'configured defaults are checked when configured', shots: [{ image: 'base.png', configure: { blurRadius: 1 } }],
    baselines: ['base.png'], default: [/configureToMatchImageSnapshot: unknown option "blurRadius"/] },
  { name: 'updatePassedSnapshot rewrites a passing snapshot under -u',
    shots: [{ image: 'base-level9.png', options: { updatePassedSnapshot: true } }], baselines: ['base.png'],
    default: 'pass', update: 'updated' },
  { name: 'not', shots: [{ image: 'base.png', not: true }], baselines: ['base.png'], default: [/cannot be used with \.not/] },
  { name: 'a custom identifier', shots: [{ image: 'base.png', options: { customSnapshotIdentifier: 'fn' } }], baselines: [],
    default: 'written', identifier: (counter) => `custom-name-${counter}` },
  { describe: 'Dashboard page', name: 'shows the headerBar', shots: [{ image: 'base.png' }], baselines: [], default: 'written',
    // jest-image-snapshot's names: kebab-case of the file and the full test name.
    identifier: (counter, file) => `${kebab(file)}-dashboard-page-shows-the-header-bar-${counter}` },
];

// lodash's kebabCase for these names: words split at a lower-case letter
// followed by a capital too (failureThreshold: failure-threshold).
function kebab(text) {
  return text.replace(/([a-z0-9])([A-Z])/g, '$1-$2').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
}
function identifierOf(c, counter, file) {
  if (c.identifier) return c.identifier(counter, file);
  return `${kebab(file)}-${kebab(c.name)}-${counter}`;
}

// ---- fixture projects ------------------------------------------------------------------
// node_modules: links to the runners installed here, the package's own
// dependencies, and a copy of the package's files as npm would install them.
function fixture(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-runners-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const nm = path.join(dir, 'node_modules');
  fs.mkdirSync(nm);
  for (const name of fs.readdirSync(modules)) {
    if (name.startsWith('.')) continue;
    fs.symlinkSync(path.join(modules, name), path.join(nm, name));
  }
  const own = path.join(packageDir, 'node_modules');
  // The package's own copy, over any the runners brought.
  for (const name of ['lodash']) {
    fs.rmSync(path.join(nm, name), { force: true });
    fs.symlinkSync(path.join(own, name), path.join(nm, name));
  }
  const pkg = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  fs.mkdirSync(path.join(nm, 'ovimar'));
  // The package as npm would lay it out; LICENSE and the notices come from
  // the top of the tree only when pack.sh makes the tarball.
  for (const file of ['package.json', ...pkg.files.filter((f) => !f.endsWith('/'))]) {
    if (!fs.existsSync(path.join(packageDir, file))) continue;
    fs.copyFileSync(path.join(packageDir, file), path.join(nm, 'ovimar', file));
  }
  fs.mkdirSync(path.join(dir, 'images'));
  for (const [name, bytes] of Object.entries(images)) fs.writeFileSync(path.join(dir, 'images', name), bytes);
  for (const name of ['dashboard-before.png', 'dashboard-after.png']) {
    fs.copyFileSync(path.join(samples, name), path.join(dir, 'images', name));
  }
  return dir;
}

// The test file: one test per case, each making its calls in order.
function testSource(runner) {
  const body = `
const cases = JSON.parse(fs.readFileSync(path.join(folder, 'cases.json'), 'utf8'));
for (const c of cases) {
  const run = () => {
    for (const shot of c.shots) {
      const file = path.join(folder, 'images', shot.image);
      const received = shot.asPath ? file : fs.readFileSync(file);
      const options = shot.options && shot.options.customSnapshotIdentifier === 'fn'
        ? { ...shot.options, customSnapshotIdentifier: ({ counter }) => 'custom-name-' + counter } : shot.options;
      if (shot.configure) {
        // Playwright's expect.extend gives a new expect; Jest's and Vitest's extend their own.
        const extended = expect.extend({ toMatchConfigured: configureToMatchImageSnapshot(shot.configure) });
        const configured = typeof extended === 'function' ? extended : expect;
        configured(received).toMatchConfigured(options);
      } else if (shot.not) expect(received).not.toMatchImageSnapshot(options);
      else expect(received).toMatchImageSnapshot(options);
    }
  };
  if (c.describe) describe(c.describe, () => test(c.name, run));
  else test(c.name, run);
}
`;
  if (runner === 'vitest') {
    return `import { configureToMatchImageSnapshot } from 'ovimar/vitest';
import { describe, test, expect } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
const folder = path.dirname(fileURLToPath(import.meta.url));
${body}`;
  }
  if (runner === 'playwright') {
    return `const { test: base, expect: baseExpect } = require('@playwright/test');
const { toMatchImageSnapshot, configureToMatchImageSnapshot } = require('ovimar/matchers');
const fs = require('node:fs');
const path = require('node:path');
const expect = baseExpect.extend({ toMatchImageSnapshot });
const test = base;
const describe = base.describe;
const folder = __dirname;
${body}`;
  }
  return `const { configureToMatchImageSnapshot } = require('ovimar/jest');
const fs = require('node:fs');
const path = require('node:path');
const folder = __dirname;
${body}`;
}

const RUNNERS = {
  jest: {
    file: 'snap.test.js',
    second: (name) => `require('ovimar/jest');\ntest('${name}', () => { expect(require('node:fs').readFileSync(__dirname + '/images/base.png')).toMatchImageSnapshot(); });\n`,
    command(dir, mode) {
      fs.writeFileSync(path.join(dir, 'jest.config.json'), JSON.stringify({ transform: {}, testEnvironment: 'node' }));
      return {
        args: [path.join(modules, 'jest', 'bin', 'jest.js'), '--config', 'jest.config.json', '--rootDir', dir,
          '--watchman=false', '--cacheDirectory', path.join(dir, '.cache'), '--maxWorkers=2', '--json',
          '--outputFile', path.join(dir, 'result.json'),
          ...(mode === 'ci' ? ['--ci'] : ['--ci=false']), ...(mode === 'update' ? ['-u'] : [])],
        env: {},
      };
    },
  },
  vitest: {
    file: 'snap.test.mjs',
    second: (name) => `import 'ovimar/vitest';\nimport { test, expect } from 'vitest';\nimport fs from 'node:fs';\n` +
      `test('${name}', () => { expect(fs.readFileSync(new URL('./images/base.png', import.meta.url))).toMatchImageSnapshot(); });\n`,
    command(dir, mode) {
      return {
        args: [path.join(modules, 'vitest', 'vitest.mjs'), 'run', '--root', dir, '--reporter=json',
          '--outputFile', path.join(dir, 'result.json'), ...(mode === 'update' ? ['-u'] : [])],
        env: mode === 'ci' ? { CI: 'true' } : {},
      };
    },
  },
  playwright: {
    file: 'snap.pw.js',
    command(dir, mode) {
      fs.writeFileSync(path.join(dir, 'outcomes.reporter.js'), playwrightReporter);
      fs.writeFileSync(path.join(dir, 'playwright.config.js'),
        `module.exports = { testMatch: '*.pw.js', workers: 2, reporter: [['./outcomes.reporter.js']],` +
        ` outputDir: 'test-results'${mode === 'ci' ? ", updateSnapshots: 'none'" : ''} };\n`);
      return {
        args: [path.join(modules, '@playwright', 'test', 'cli.js'), 'test', ...(mode === 'update' ? ['-u'] : [])],
        env: { PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
      };
    },
  },
};

const strip = (text) => text.replace(/\u001b\[[0-9;]*m/g, '');

// A Playwright reporter (its public reporter API) that writes result.json
// as one record per test: its name (the describe titles and its own, below
// the root, project and file), status, error messages and attachment paths.
const playwrightReporter = `const fs = require('fs');
const path = require('path');
module.exports = class OutcomesReporter {
  constructor() { this.tests = []; }
  onTestEnd(test, result) {
    this.tests.push({
      name: test.titlePath().slice(3).join(' '),
      project: test.parent.project().name,
      status: result.status,
      errors: result.errors.map((e) => e.message || ''),
      attachments: result.attachments.map((a) => a.path).filter(Boolean),
      attachmentNames: result.attachments.filter((a) => a.path).map((a) => a.name),
    });
  }
  onEnd() { fs.writeFileSync(path.join(__dirname, 'result.json'), JSON.stringify({ tests: this.tests })); }
};
`;

// Outcome and message of each test, by its name, from the runner's report.
function outcomes(runner, dir) {
  const report = JSON.parse(fs.readFileSync(path.join(dir, 'result.json'), 'utf8'));
  const byName = new Map();
  if (runner === 'playwright') {
    for (const t of report.tests) {
      byName.set(t.name, {
        passed: t.status === 'passed', message: strip(t.errors.join('\n')),
        // Playwright adds its own (error-context.md) to a failure.
        attachments: t.attachments.filter((p) => p.includes('__image_snapshots__')),
        attachmentNames: t.attachmentNames.filter((n) => !n.startsWith('error-context')),
      });
    }
    return { byName, snapshot: null };
  }
  for (const file of report.testResults) {
    for (const a of file.assertionResults) {
      byName.set([...a.ancestorTitles, a.title].join(' '),
        { passed: a.status === 'passed', message: strip((a.failureMessages || []).join('\n')) });
    }
  }
  return { byName, snapshot: report.snapshot };
}

// Runs a program to its end: { status, stdout, stderr }.
function exec(args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, options);
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

async function runMode(t, runnerName, mode) {
  const runner = RUNNERS[runnerName];
  const dir = fixture(t);
  const chosen = cases.filter((c) => c[mode] !== undefined);
  fs.writeFileSync(path.join(dir, 'cases.json'), JSON.stringify(chosen));
  fs.writeFileSync(path.join(dir, runner.file), testSource(runnerName));
  const snaps = path.join(dir, '__image_snapshots__');
  fs.mkdirSync(snaps);
  for (const c of chosen) {
    c.baselines.forEach((image, i) => {
      fs.copyFileSync(path.join(dir, 'images', image), path.join(snaps, `${identifierOf(c, i + 1, runner.file)}-snap.${c.ext || 'png'}`));
    });
  }
  // A second test file, so that the default run has two files in two workers.
  if (mode === 'default' && runner.second) {
    const second = runnerName === 'jest' ? 'second.test.js' : 'second.test.mjs';
    fs.writeFileSync(path.join(dir, second), runner.second('from another worker'));
  }
  const { args, env } = runner.command(dir, mode);
  const childEnv = { ...process.env, ...env };
  if (mode !== 'ci') delete childEnv.CI;
  if (mode === 'nocli') childEnv.OVIMAR_CLI = path.join(dir, 'no-such-ovimar');
  // The package carries no program in this fixture, and PATH has none.
  childEnv.PATH = path.dirname(process.execPath);
  const started = Date.now();
  const run = await exec(args, { cwd: dir, env: childEnv });
  const seconds = (Date.now() - started) / 1000;
  const detail = `${runnerName} ${mode} run (${seconds}s), exit ${run.status}\n${run.stdout}\n${run.stderr}`;
  const failing = chosen.some((c) => Array.isArray(c[mode]));
  assert.equal(run.status, failing ? 1 : 0, detail);
  const { byName, snapshot } = outcomes(runnerName, dir);
  let written = 0;
  let updated = 0;
  for (const c of chosen) {
    const name = c.describe ? `${c.describe} ${c.name}` : c.name;
    const outcome = byName.get(name);
    assert.ok(outcome, `${name}: no result in the report\n${detail}`);
    const expect = c[mode];
    const ids = c.shots.map((_, i) => identifierOf(c, i + 1, runner.file));
    const baselineFile = (i) => path.join(snaps, `${ids[i]}-snap.${c.ext || 'png'}`);
    if (Array.isArray(expect)) {
      assert.equal(outcome.passed, false, `${name}: passed, expected a failure`);
      // Only Jest has --ci.
      if (runnerName !== 'jest') assert.doesNotMatch(outcome.message, /--ci\b/, `${name}: the message`);
      for (const pattern of expect) {
        const source = pattern.source.replace(/ID2/g, ids[1] || '').replace(/ID/g, ids[0]);
        assert.match(outcome.message, new RegExp(source, pattern.flags), `${name}: the message`);
      }
    } else {
      assert.equal(outcome.passed, true, `${name}: failed:\n${outcome.message}`);
    }
    c.shots.forEach((shot, i) => {
      const received = fs.readFileSync(path.join(dir, 'images', shot.image));
      const start = c.baselines[i] && fs.readFileSync(path.join(dir, 'images', c.baselines[i]));
      const now = fs.existsSync(baselineFile(i)) ? fs.readFileSync(baselineFile(i)) : null;
      if (expect === 'written') {
        assert.deepEqual(now, received, `${name}: baseline ${i + 1} written with the received bytes`);
        written++;
      } else if (expect === 'updated' && !start.equals(received)) {
        assert.deepEqual(now, received, `${name}: baseline ${i + 1} replaced by the received image`);
        updated++;
      } else {
        // Nothing else touches a baseline, a missing one included (CI mode).
        assert.deepEqual(now, start || null, `${name}: baseline ${i + 1} left as it was`);
      }
    });
    const failures = diffOut(ids[0]).map((f) => path.join(snaps, f));
    if (c.diffSize && Array.isArray(expect)) {
      const diff = fs.readFileSync(failures[1]);
      assert.deepEqual([diff.readUInt32BE(16), diff.readUInt32BE(20)], c.diffSize, `${name}: the composite's size`);
    }
    if (c.failureFiles && Array.isArray(expect)) {
      const [receivedOut, diff] = failures;
      assert.deepEqual(fs.readFileSync(receivedOut), fs.readFileSync(path.join(dir, 'images', c.shots[0].image)),
        `${name}: the received image kept for the failure`);
      assert.deepEqual(fs.readFileSync(diff).subarray(0, 8), images0(), `${name}: a PNG difference image`);
      // Playwright's report lists the baseline and both as the test's
      // attachments, under the names its image viewer takes.
      if (outcome.attachments) {
        assert.deepEqual(outcome.attachments, [baselineFile(0), receivedOut, diff], `${name}: attachments`);
        assert.deepEqual(outcome.attachmentNames, ['expected', 'actual', 'diff'].map((k) => `${ids[0]}-${k}.png`));
      }
    } else if (!Array.isArray(expect)) {
      for (const f of failures) assert.equal(fs.existsSync(f), false, `${name}: no failure image ${f}`);
    }
  }
  if (mode === 'default' && runner.second) {
    const id = `${runnerName === 'jest' ? 'second-test-js' : 'second-test-mjs'}-from-another-worker-1`;
    assert.ok(fs.existsSync(path.join(snaps, `${id}-snap.png`)), 'the second file\'s baseline');
    written++;
  }
  // The counts in the runner's summary make it write no snapshot file of its own.
  assert.equal(fs.existsSync(path.join(dir, '__snapshots__')), false, 'no __snapshots__ folder');
  // No temporary files left beside the baselines.
  const leftovers = fs.readdirSync(snaps, { recursive: true }).filter((f) => String(f).endsWith('.tmp'));
  assert.deepEqual(leftovers, []);
  if (snapshot) {
    assert.equal(snapshot.added, written, 'snapshots written, in the summary');
    assert.equal(snapshot.updated, updated, 'snapshots updated, in the summary');
    if (mode === 'default') assert.ok(snapshot.unmatched > 0, 'failed snapshots counted in the summary');
  }
  return seconds;
}

function installed(runner) {
  const entry = { jest: 'jest/bin/jest.js', vitest: 'vitest/vitest.mjs', playwright: '@playwright/test/cli.js' }[runner];
  if (!fs.existsSync(path.join(modules, entry))) {
    return `${runner} is not installed in node/test/runners/node_modules (scripts/setup.sh --tests installs it)`;
  }
  if (!fs.existsSync(path.join(packageDir, 'node_modules', 'lodash'))) {
    return 'the package\'s dependencies are not installed in node/node_modules (scripts/setup.sh --tests)';
  }
  if (!cli) return 'OVIMAR_CLI is not set to the ovimar program under test';
  return false;
}

// The runs are separate processes, a few at a time. Playwright's runs use
// its expect.extend on Buffers and paths: no browser is started.
describe('image snapshots under real runners', { concurrency: 3 }, () => {
  for (const runner of ['jest', 'vitest', 'playwright']) {
    const modes = runner === 'playwright' ? ['default', 'ci', 'update'] : ['default', 'ci', 'update', 'nocli'];
    for (const mode of modes) {
      it(`${runner}: ${mode}`, { skip: installed(runner) }, (t) => runMode(t, runner, mode));
    }
  }

  // jest-image-snapshot's own matcher and ovimar's, in one Jest run of the
  // same suite whose import alone differs, over pairs chosen to decide:
  // counts one pixel either side of failureThreshold (as a count and as a
  // ratio), anti-aliased edges ignored and counted, and drifts of 1 to 6
  // levels about pixelmatch's thresholds. Every verdict must agree, and
  // agree with the one the pair was made for.
  it('jest-image-snapshot 6.5 and ovimar/jest: the same suite, the same verdicts', {
    skip: installed('jest') || (!fs.existsSync(path.join(modules, 'jest-image-snapshot')) &&
      'jest-image-snapshot is not installed in node/test/runners/node_modules (scripts/setup.sh --tests)'),
  }, async (t) => {
    const dir = fixture(t);
    const kebabCase = require(path.join(packageDir, 'node_modules', 'lodash', 'kebabCase'));
    const more = {
      'flat-plus2.png': png(drift(flat(20, 10), 2)), 'flat-plus3.png': png(drift(flat(20, 10), 3)),
      'flat-plus5.png': png(drift(flat(20, 10), 5)), 'flat-plus6.png': png(drift(flat(20, 10), 6)),
      'drift2.png': png(drift(pattern(20, 10), 2)),
    };
    for (const [name, bytes] of Object.entries(more)) fs.writeFileSync(path.join(dir, 'images', name), bytes);
    const pairs = [
      ['five pixels, failureThreshold 4', 'base.png', 'five.png', { failureThreshold: 4 }, false],
      ['five pixels, failureThreshold 5', 'base.png', 'five.png', { failureThreshold: 5 }, true],
      ['five pixels, failureThreshold 6', 'base.png', 'five.png', { failureThreshold: 6 }, true],
      ['five pixels, percent 0.02', 'base.png', 'five.png', { failureThreshold: 0.02, failureThresholdType: 'percent' }, false],
      ['five pixels, percent 0.025', 'base.png', 'five.png', { failureThreshold: 0.025, failureThresholdType: 'percent' }, true],
      ['five pixels, percent 0.03', 'base.png', 'five.png', { failureThreshold: 0.03, failureThresholdType: 'percent' }, true],
      ['an anti-aliased edge', 'edge.png', 'edge-aa.png', {}, true],
      ['an anti-aliased edge counted, failureThreshold 9', 'edge.png', 'edge-aa.png', { customDiffConfig: { includeAA: true }, failureThreshold: 9 }, false],
      ['an anti-aliased edge counted, failureThreshold 10', 'edge.png', 'edge-aa.png', { customDiffConfig: { includeAA: true }, failureThreshold: 10 }, true],
      ['a spot beside an edge, failureThreshold 3', 'edge.png', 'edge-aa-spot.png', { failureThreshold: 3 }, false],
      ['a spot beside an edge, failureThreshold 4', 'edge.png', 'edge-aa-spot.png', { failureThreshold: 4 }, true],
      ['a drift of 1 level', 'flat.png', 'flat-plus1.png', {}, true],
      ['a drift of 2 levels', 'flat.png', 'flat-plus2.png', {}, true],
      ['a drift of 3 levels', 'flat.png', 'flat-plus3.png', {}, false],
      ['a busy drift of 2 levels', 'base.png', 'drift2.png', {}, true],
      ['a busy drift of 3 levels', 'base.png', 'drift.png', {}, false],
      ['a drift of 5 levels at threshold 0.02', 'flat.png', 'flat-plus5.png', { customDiffConfig: { threshold: 0.02 } }, true],
      ['a drift of 6 levels at threshold 0.02', 'flat.png', 'flat-plus6.png', { customDiffConfig: { threshold: 0.02 } }, false],
    ];
    fs.writeFileSync(path.join(dir, 'pairs.json'), JSON.stringify(pairs));
    const suite = (module) => `const { configureToMatchImageSnapshot } = require('${module}');
const fs = require('node:fs');
const path = require('node:path');
const toMatchImageSnapshot = configureToMatchImageSnapshot({ customDiffConfig: { threshold: 0.01 }, failureThresholdType: 'pixel' });
expect.extend({ toMatchImageSnapshot });
for (const [name, , received, options] of JSON.parse(fs.readFileSync(path.join(__dirname, 'pairs.json'), 'utf8'))) {
  test(name, () => {
    expect(fs.readFileSync(path.join(__dirname, 'images', received))).toMatchImageSnapshot(options);
  });
}
`;
    const snaps = path.join(dir, '__image_snapshots__');
    fs.mkdirSync(snaps);
    for (const [file, module] of [['peer.test.js', 'jest-image-snapshot'], ['ovimar.test.js', 'ovimar/jest']]) {
      fs.writeFileSync(path.join(dir, file), suite(module));
      for (const [name, baseline] of pairs) {
        fs.copyFileSync(path.join(dir, 'images', baseline), path.join(snaps, `${kebabCase(`${file}-${name}-1`)}-snap.png`));
      }
    }
    const { args } = RUNNERS.jest.command(dir, 'default');
    const run = await exec(args, { cwd: dir, env: { ...process.env, CI: '', PATH: path.dirname(process.execPath) } });
    const report = JSON.parse(fs.readFileSync(path.join(dir, 'result.json'), 'utf8'));
    const verdicts = {};
    for (const file of report.testResults) {
      const which = path.basename(file.name);
      assert.equal(file.assertionResults.length, pairs.length, `${which}: ${file.message}\n${run.stderr}`);
      verdicts[which] = Object.fromEntries(file.assertionResults.map((a) => [a.title, a.status === 'passed']));
    }
    for (const [name, , , , expected] of pairs) {
      assert.equal(verdicts['peer.test.js'][name], expected, `jest-image-snapshot on '${name}'`);
      assert.equal(verdicts['ovimar.test.js'][name], expected, `ovimar on '${name}'`);
    }
  });

  // The declarations: TypeScript compiles types/ in a project whose
  // node_modules hold the runners and a copy of the package, as a user's does.
  it('types: tsc accepts the matcher for Jest, @types/jest, Vitest and Playwright', {
    skip: installed('jest') || installed('vitest') || installed('playwright') ||
      (!fs.existsSync(path.join(packageDir, 'node_modules', 'typescript')) && 'typescript is not installed in node/node_modules'),
  }, async (t) => {
    const dir = fixture(t);
    for (const name of fs.readdirSync(path.join(here, 'types'))) {
      fs.copyFileSync(path.join(here, 'types', name), path.join(dir, name));
    }
    const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
    // Vitest on its own: its Assertion also takes the global jest.Matchers,
    // which ovimar/jest extends, so beside the Jest files a fault in
    // vitest.d.mts would go unseen.
    for (const project of ['tsconfig.json', 'tsconfig.vitest.json']) {
      for (const extra of [[], ['--skipLibCheck']]) {
        const run = await exec([tsc, '-p', path.join(dir, project), ...extra], { cwd: dir });
        assert.equal(run.status, 0, `tsc -p ${project} ${extra.join(' ')}\n${run.stdout}${run.stderr}`);
      }
    }
  });
});

// ---- ovimar/playwright in a real browser ---------------------------------------------
// One fixture project with two projects (desktop and mobile viewports) in
// Debian's chromium. Each scenario is two tests: `ovimar <name>` calls
// toMatchScreenshot (or toMatchImageSnapshot on a screenshot's bytes) and
// `pw <name>` calls Playwright's own toHaveScreenshot (or toMatchSnapshot)
// with the same options, so that every update mode is checked side by side
// with Playwright's outcome: whether the test passes and whether its
// baseline is written. A seed run (-u) writes the baselines the modes'
// runs start from; `seed` is the page then, `page` the page in the runs.
const box = (colour, extra = '') => `<body style="margin:0;background:#fff">` +
  `<div id="box" style="position:absolute;left:0;top:0;width:120px;height:80px;background:${colour}"></div>${extra}</body>`;
const clock = '<span id="clock" style="position:absolute;left:10px;top:100px;display:inline-block;width:160px;height:24px;' +
  'overflow:hidden;font:16px monospace"></span><script>setInterval(() => { clock.textContent = String(Date.now()); }, 7);</script>';
// Moves the box for about half a second, then stops.
const settling = '<script>let n = 0; const t = setInterval(() => { box.style.left = (++n * 5) + "px"; ' +
  'if (n >= 8) clearInterval(t); }, 60);</script>';
// A new colour every 16 ms, none of them twice in 65536 steps.
const restless = '<script>let m = 0; setInterval(() => { m++; box.style.background = `rgb(${m % 256}, ${(m >> 8) % 256}, 90)`; }, 16);</script>';
const pageScenarios = [
  { name: 'missing', seed: null, page: box('#2a6') },
  { name: 'matching', seed: box('#2a6'), page: box('#2a6') },
  { name: 'changed', seed: box('#2a6'), page: box('#c33') },
  { name: 'changed within the limit', seed: box('#2a6'), page: box('#c33'), options: { maxDiffPixelRatio: 0.5 } },
  { name: 'an element', seed: box('#2a6'), page: box('#2a6', '<p style="margin-top:120px">x</p>'), locator: '#box' },
  { name: 'a masked clock', seed: box('#2a6', clock), page: box('#2a6', clock), mask: ['#clock'], options: { maskColor: '#ff00ff' } },
  { name: 'an animation that settles', seed: box('#2a6', settling), page: box('#2a6', settling) },
  { name: 'bytes of a screenshot', seed: box('#2a6'), page: box('#c33'), buffer: true },
  // Named by Playwright's rule for unnamed calls: the title path and a counter.
  { name: 'unnamed', seed: box('#2a6'), page: box('#c33'), unnamed: true },
];
// A scenario's baseline, as both matchers name it.
const baselineOf = (who, s, project) =>
  `${who}-${s.name.replace(/ /g, '-')}${s.unnamed ? '-1' : ''}-${project}-${process.platform}.png`;
// Playwright's outcomes, for a missing, a matching and a changed baseline:
// [passes, baseline written]. `ci` is a run with CI=1 and no update option.
const PLAYWRIGHT_OUTCOMES = {
  all: { missing: [true, true], matching: [true, false], changed: [true, true] },
  changed: { missing: [true, true], matching: [true, false], changed: [true, true] },
  missing: { missing: [false, true], matching: [true, false], changed: [false, false] },
  none: { missing: [false, false], matching: [true, false], changed: [false, false] },
  ci: { missing: [false, true], matching: [true, false], changed: [false, false] },
};

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch { /* not here */ }
    }
  }
  return null;
}

const pageTest = `const { test, expect } = require('ovimar/playwright');
const fs = require('node:fs');
const path = require('node:path');
const seeding = process.env.OVIMAR_PHASE === 'seed';
const scenarios = JSON.parse(fs.readFileSync(path.join(__dirname, 'scenarios.json'), 'utf8'));
for (const s of scenarios) {
  for (const who of ['ovimar', 'pw']) {
    test(who + ' ' + s.name, async ({ page }) => {
      test.skip(seeding && s.seed === null, 'no baseline to seed');
      await page.setContent(seeding ? s.seed : s.page);
      const name = who + '-' + s.name.replace(/ /g, '-') + '.png';
      const target = s.locator ? page.locator(s.locator) : page;
      const options = { ...s.options };
      if (s.mask) options.mask = s.mask.map((m) => page.locator(m));
      if (s.buffer) {
        const bytes = await target.screenshot({ animations: 'disabled', caret: 'hide' });
        if (who === 'ovimar') expect(bytes).toMatchImageSnapshot(name, options);
        else expect(bytes).toMatchSnapshot(name, options);
      } else if (who === 'ovimar') {
        if (s.unnamed) await expect(target).toMatchScreenshot(options);
        else await expect(target).toMatchScreenshot(name, options);
      } else if (s.unnamed) {
        await expect(target).toHaveScreenshot(options);
      } else {
        await expect(target).toHaveScreenshot(name, options);
      }
    });
  }
}
// Only ovimar's: a page that never settles gives up with its attempts.
test('ovimar restless', async ({ page }) => {
  test.skip(seeding || !process.env.OVIMAR_RESTLESS);
  await page.setContent(${JSON.stringify(box('#2a6', restless))});
  await expect(page).toMatchScreenshot('restless.png', { timeout: 1500 });
});
// toMatchScreenshot on the baseline toHaveScreenshot wrote under the same name.
test('ovimar a toHaveScreenshot baseline', async ({ page }) => {
  test.skip(seeding);
  await page.setContent(${JSON.stringify(box('#2a6'))});
  await expect(page).toMatchScreenshot('pw-matching.png');
});
// Only ovimar's: another tool's option is named with what replaces it.
test('ovimar a peer option', async ({ page }) => {
  test.skip(seeding || !process.env.OVIMAR_RESTLESS);
  await page.setContent(${JSON.stringify(box('#2a6'))});
  await expect(page).toMatchScreenshot('peer.png', { failureThreshold: 0.01 });
});
`;

// Every attachment of every test, as the HTML report's data (the zip inside
// its index.html) names them.
function htmlReportAttachments(dir) {
  const html = fs.readFileSync(path.join(dir, 'report', 'index.html'), 'utf8');
  const match = html.match(/data:application\/zip;base64,([A-Za-z0-9+/=]+)/);
  assert.ok(match, 'the HTML report holds its data');
  const zip = Buffer.from(match[1], 'base64');
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
  let at = zip.readUInt32LE(end + 16);
  const names = [];
  for (let i = zip.readUInt16LE(end + 10); i > 0; i--) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const local = zip.readUInt32LE(at + 42);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(start, start + size);
    const text = (method === 8 ? zlib.inflateRawSync(raw) : raw).toString('utf8');
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
    const walk = (value) => {
      if (Array.isArray(value)) value.forEach(walk);
      else if (value && typeof value === 'object') {
        if (typeof value.name === 'string' && typeof value.contentType === 'string') names.push(value.name);
        Object.values(value).forEach(walk);
      }
    };
    walk(JSON.parse(text));
  }
  return names;
}

async function runPages(dir, chromium, { mode, env = {} }) {
  fs.writeFileSync(path.join(dir, 'playwright.config.js'), `const launchOptions = { executablePath: ${JSON.stringify(chromium)} };
module.exports = {
  testMatch: '*.pw.js', workers: 4, outputDir: 'test-results',
  reporter: [['./outcomes.reporter.js'], ['html', { open: 'never', outputFolder: 'report' }]],
  projects: [
    { name: 'desktop', use: { viewport: { width: 200, height: 300 }, launchOptions } },
    { name: 'mobile', use: { viewport: { width: 400, height: 300 }, launchOptions } },
  ],
};
`);
  const childEnv = { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1', ...env };
  if (!env.CI) delete childEnv.CI;
  childEnv.PATH = path.dirname(process.execPath);
  const args = [path.join(modules, '@playwright', 'test', 'cli.js'), 'test', ...(mode ? [`--update-snapshots=${mode}`] : [])];
  const run = await exec(args, { cwd: dir, env: childEnv });
  const report = JSON.parse(fs.readFileSync(path.join(dir, 'result.json'), 'utf8'));
  return { run, tests: report.tests };
}

const snapshotFiles = (dir) => {
  const folder = path.join(dir, 'page.pw.js-snapshots');
  if (!fs.existsSync(folder)) return new Map();
  return new Map(fs.readdirSync(folder).sort().map((f) => [f, fs.readFileSync(path.join(folder, f))]));
};

describe('ovimar/playwright in chromium', { concurrency: 5 }, () => {
  const chromium = chromiumPath();
  const skip = installed('playwright') || (!chromium && 'chromium is not on PATH (Debian\'s chromium package)');
  let seeded = null;
  // The project the mode runs copy: its baselines written by one -u run.
  const seed = async (t) => {
    if (!seeded) {
      seeded = (async () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-pages-seed-'));
        writePageProject(t, dir);
        const { run, tests } = await runPages(dir, chromium, { mode: 'all', env: { OVIMAR_PHASE: 'seed' } });
        assert.equal(run.status, 0, `seed run\n${run.stdout}\n${run.stderr}`);
        assert.ok(tests.some((x) => x.status === 'skipped'), 'the missing scenario is not seeded');
        return dir;
      })();
    }
    return seeded;
  };
  after(() => seeded && seeded.then((dir) => fs.rmSync(dir, { recursive: true, force: true }), () => {}));
  function writePageProject(t, dir) {
    fs.writeFileSync(path.join(dir, 'outcomes.reporter.js'), playwrightReporter);
    fs.writeFileSync(path.join(dir, 'scenarios.json'), JSON.stringify(pageScenarios));
    fs.writeFileSync(path.join(dir, 'page.pw.js'), pageTest);
    const model = fixture(t);
    fs.cpSync(path.join(model, 'node_modules'), path.join(dir, 'node_modules'), { recursive: true, verbatimSymlinks: true });
  }

  it('seed: one baseline per project and platform, where toHaveScreenshot keeps its own', { skip }, async (t) => {
    const seedDir = await seed(t);
    const files = [...snapshotFiles(seedDir).keys()];
    const expected = pageScenarios.filter((s) => s.seed !== null).flatMap((s) => ['desktop', 'mobile'].flatMap((p) =>
      ['ovimar', 'pw'].map((who) => baselineOf(who, s, p)))).sort();
    assert.deepEqual(files, expected);
    // The two projects' pages differ in width; each keeps its own.
    const a = snapshotFiles(seedDir);
    assert.notDeepEqual(a.get(`ovimar-matching-desktop-${process.platform}.png`), a.get(`ovimar-matching-mobile-${process.platform}.png`));
    // Nothing but baselines in the source tree.
    const top = fs.readdirSync(seedDir).filter((f) => !['node_modules', 'test-results', 'report'].includes(f)).sort();
    assert.deepEqual(top, ['outcomes.reporter.js', 'page.pw.js', 'page.pw.js-snapshots', 'playwright.config.js', 'result.json', 'scenarios.json']);
  });

  for (const mode of Object.keys(PLAYWRIGHT_OUTCOMES)) {
    it(`update mode ${mode}: the outcomes of toHaveScreenshot`, { skip }, async (t) => {
      const from = await seed(t);
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), `ovimar-pages-${mode}-`));
      t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
      fs.cpSync(from, dir, { recursive: true, verbatimSymlinks: true });
      fs.rmSync(path.join(dir, 'test-results'), { recursive: true, force: true });
      fs.rmSync(path.join(dir, 'report'), { recursive: true, force: true });
      const before = snapshotFiles(dir);
      const restless = mode === 'missing';
      const { run, tests } = await runPages(dir, chromium, mode === 'ci'
        ? { env: { CI: '1' } } : { mode, env: restless ? { OVIMAR_RESTLESS: '1' } : {} });
      const detail = `${mode} run, exit ${run.status}\n${run.stdout}\n${run.stderr}`;
      const after = snapshotFiles(dir);
      const byName = new Map(tests.map((x) => [`${x.project} ${x.name}`, x]));
      const outcome = (project, who, s) => {
        const x = byName.get(`${project} ${who} ${s.name}`);
        assert.ok(x, `${project} ${who} ${s.name}: no result\n${detail}`);
        const file = baselineOf(who, s, project);
        const written = after.has(file) && !(before.has(file) && before.get(file).equals(after.get(file)));
        return { passed: x.status === 'passed', written, errors: x.errors.join('\n') };
      };
      for (const project of ['desktop', 'mobile']) {
        for (const s of pageScenarios) {
          const ours = outcome(project, 'ovimar', s);
          const theirs = outcome(project, 'pw', s);
          const pair = `${mode}, ${project}, ${s.name}: ovimar ${JSON.stringify(ours)}\nPlaywright ${JSON.stringify(theirs)}`;
          assert.deepEqual([ours.passed, ours.written], [theirs.passed, theirs.written], pair);
          const table = PLAYWRIGHT_OUTCOMES[mode][s.name];
          if (table) assert.deepEqual([theirs.passed, theirs.written], table, `Playwright itself: ${pair}`);
        }
      }
      for (const project of ['desktop', 'mobile']) {
        const shared = byName.get(`${project} ovimar a toHaveScreenshot baseline`);
        assert.equal(shared.status, 'passed', `${project}: toHaveScreenshot's baseline\n${shared.errors.join('\n')}`);
      }
      if (mode === 'none' || mode === 'ci') {
        assert.match(outcome('desktop', 'ovimar', pageScenarios[0]).errors, /A snapshot doesn't exist at .*ovimar-missing-desktop-linux\.png/);
      }
      if (restless) {
        const x = byName.get('desktop ovimar restless');
        assert.equal(x.status, 'failed');
        assert.match(strip(x.errors.join('\n')), /The page did not settle: \d+ screenshots in \d+ms, no two in a row the same \(timeout 1500ms\)/);
        const peer = byName.get('desktop ovimar a peer option');
        assert.equal(peer.status, 'failed');
        assert.match(strip(peer.errors.join('\n')),
          /toMatchScreenshot: unknown option "failureThreshold" \(known: .*\); "failureThreshold": use maxDiffPixels/);
      }
      // A failure's images: under the test's output folder, attached with
      // the names Playwright's image viewer takes, and so in the HTML report.
      if (mode === 'missing' || mode === 'none' || mode === 'ci') {
        const failed = byName.get('desktop ovimar changed');
        const names = failed.attachmentNames.filter((n) => n.startsWith('ovimar-changed'));
        assert.deepEqual(names, ['ovimar-changed-expected.png', 'ovimar-changed-actual.png', 'ovimar-changed-diff.png']);
        for (const file of failed.attachments) assert.ok(file.startsWith(path.join(dir, 'test-results')), file);
        const reported = htmlReportAttachments(dir);
        for (const n of names) assert.ok(reported.includes(n), `the HTML report names ${n}`);
        const top = fs.readdirSync(dir).filter((f) => !['node_modules', 'test-results', 'report'].includes(f)).sort();
        assert.deepEqual(top, ['outcomes.reporter.js', 'page.pw.js', 'page.pw.js-snapshots', 'playwright.config.js', 'result.json', 'scenarios.json']);
        for (const f of after.keys()) assert.match(f, /-(desktop|mobile)-linux\.png$/);
      }
    });
  }
});
