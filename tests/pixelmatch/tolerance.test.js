'use strict';
// The colour-tolerance rule (src/tolerance.cpp) against pixelmatch 5.3 on the
// table of pairs in cases.js: for every threshold, with anti-aliased pixels
// counted and ignored, the same pixels counted, the same pixels set aside as
// anti-aliasing, and the same marks pixel by pixel (compared through a hash
// of them). Each pair is written as a PNG by pngjs and read back by both
// sides: pixelmatch's through pngjs, ovimar_tolerance_counts's through the
// library's loader, one process for the whole table.
//
//   OVIMAR_TOLERANCE_COUNTS=build/tests/ovimar_tolerance_counts node --test tests/pixelmatch/tolerance.test.js
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const thresholds = [0, 0.01, 0.05, 0.1, 0.2, 0.5, 1];
const program = process.env.OVIMAR_TOLERANCE_COUNTS;
const samplesFolder = process.env.OVIMAR_SAMPLES || path.join(__dirname, '..', '..', 'samples');
const installed = fs.existsSync(path.join(__dirname, 'node_modules', 'pixelmatch', 'package.json'));
const why = !installed ? 'pixelmatch is not installed in tests/pixelmatch (scripts/setup.sh --tests installs it)'
  : !program ? 'OVIMAR_TOLERANCE_COUNTS does not name the ovimar_tolerance_counts program' : false;

test('the colour-tolerance rule counts as pixelmatch 5.3 does', { skip: why }, (t) => {
  const { tolerancePairs, writePng, readPng, pixelmatchOutcome } = require('./cases.js');
  const pixelmatch = require('pixelmatch');
  assert.strictEqual(require('pixelmatch/package.json').version, '5.3.0');

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-tolerance-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const cases = tolerancePairs(samplesFolder);
  const manifest = cases.map((c, i) => {
    const fileA = path.join(folder, `${i}-a.png`), fileB = path.join(folder, `${i}-b.png`);
    writePng(fileA, c.a);
    writePng(fileB, c.b);
    c.a = readPng(fileA);
    c.b = readPng(fileB);
    return `${fileA}\t${fileB}\n`;
  }).join('');

  const run = spawnSync(program, thresholds.map(String), { input: manifest, encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.strictEqual(run.status, 0, `ovimar_tolerance_counts failed: ${run.stderr}`);
  const lines = run.stdout.trimEnd().split('\n');
  assert.strictEqual(lines.length, cases.length);

  const mismatches = [];
  let withCounted = 0, withAntialiased = 0;
  cases.forEach((c, i) => {
    assert.doesNotMatch(lines[i], /^error/, `${c.name}: ${lines[i]}`);
    const fields = lines[i].split(' ').map(Number);
    assert.strictEqual(fields.length, thresholds.length * 2 * 3, `${c.name}: ${lines[i]}`);
    let k = 0;
    for (const threshold of thresholds) {
      for (const includeAA of [true, false]) {
        const ours = { counted: fields[k], antialiased: fields[k + 1], hash: fields[k + 2] };
        k += 3;
        const theirs = pixelmatchOutcome(pixelmatch, c.a, c.b, threshold, includeAA);
        if (ours.counted !== theirs.counted || ours.antialiased !== theirs.antialiased || ours.hash !== theirs.hash) {
          mismatches.push(`${c.name} (${c.a.width}x${c.a.height}), threshold ${threshold}, ` +
            `${includeAA ? 'anti-aliasing counted' : 'anti-aliasing ignored'}: ovimar ${ours.counted} counted, ` +
            `${ours.antialiased} anti-aliased; pixelmatch ${theirs.counted}, ${theirs.antialiased}` +
            (ours.hash !== theirs.hash ? ' (the marks differ)' : ''));
        }
        withCounted += theirs.counted > 0;
        withAntialiased += theirs.antialiased > 0;
      }
    }
  });
  assert.deepStrictEqual(mismatches, []);
  // The table reaches both outcomes often, or it would prove little.
  t.diagnostic(`${cases.length} pairs, ${cases.length * thresholds.length * 2} runs: ` +
    `${withCounted} with counted pixels, ${withAntialiased} with anti-aliased pixels`);
  assert.ok(withAntialiased > 100, `only ${withAntialiased} runs with anti-aliased pixels`);
  assert.ok(withCounted > 500, `only ${withCounted} runs with counted pixels`);
});
