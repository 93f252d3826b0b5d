'use strict';
// Shared by the tests: the sample screenshots, their known figures, and
// scratch folders. OVIMAR_LIBRARY names the library under test (set by CTest).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const samples = process.env.OVIMAR_SAMPLES || path.join(__dirname, '..', '..', 'samples');
const before = path.join(samples, 'dashboard-before.png');
const after = path.join(samples, 'dashboard-after.png');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = {
  before,
  after,
  scratch,
  // The figures of before against after, as the C tests know them.
  figures: {
    similarity: Math.fround(99.3113022),
    stats: { identical: false, similarity: 99.31, different_pixels: 3025, total_pixels: 64000 },
    perceptual: 87.5,
  },
  missing: (name) => `Failed to load '${name}': Unable to open file`,
};
