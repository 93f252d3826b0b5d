'use strict';
// expect(received).toMatchImageSnapshot(options?) for Jest, Vitest and
// Playwright's expect.extend.
//
// The baseline is a file beside the test; byte-identical input passes at
// once. Any other pair is judged by the `ovimar compare` program, which owns
// the pixel, region and mask rules: this module only finds the files, runs
// the program, writes baselines and failure images, and words the result.
// It never loads the library itself, so it works wherever the program runs.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const kebabCase = require('lodash/kebabCase');

const CLI_VARIABLE = 'OVIMAR_CLI';
const BUNDLED_CLI = path.join(__dirname, 'bin', 'ovimar');

// ---- the ovimar program ---------------------------------------------------------
// OVIMAR_CLI, when set, is the only place looked at; else the copy the
// package carries; else `ovimar` on PATH.
function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function findCli() {
  const configured = process.env[CLI_VARIABLE];
  if (configured) {
    if (isExecutable(configured)) return configured;
    throw new Error(`the ovimar program was not found: ${CLI_VARIABLE}=${configured}: no such executable file\n` +
      `Set ${CLI_VARIABLE} to the path of the ovimar program.`);
  }
  if (isExecutable(BUNDLED_CLI)) return BUNDLED_CLI;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, 'ovimar');
    if (isExecutable(candidate)) return candidate;
  }
  throw new Error(`the ovimar program was not found; tried:\n  ${CLI_VARIABLE}: not set\n` +
    `  the copy in the package (${BUNDLED_CLI}): no such executable file\n` +
    `  ovimar on PATH: not found\nSet ${CLI_VARIABLE} to the path of the ovimar program.`);
}

// ---- options ----------------------------------------------------------------------
// The gates are the program's, under JavaScript names; only their type is
// checked here, so the program's own limits and messages apply. The pixel
// rule (threshold, antialiasing) and allowSizeChange are checked in full,
// so that a wrong value or combination is named as the matcher's option.
const GATES = {
  maxDiffPixels: '--max-diff-pixels',
  maxDiffPixelRatio: '--max-diff-ratio',
  minSimilarity: '--min-similarity',
  minPerceptual: '--min-perceptual',
  maxPixels: '--max-pixels',
};
const KNOWN = new Set([...Object.keys(GATES), 'threshold', 'antialiasing', 'allowSizeChange', 'masks',
  'customSnapshotsDir', 'customSnapshotIdentifier', 'customDiffDir']);
const ANTIALIASING = ['ignore', 'count'];
const SIZE_CHANGES = [false, true, 'resize', 'pad'];

function number(value, name) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`toMatchImageSnapshot: ${name} must be a finite number; received ${describe(value)}`);
  }
  // The program reads plain decimals with an optional exponent; String()
  // gives exactly those for finite numbers.
  return String(value);
}

function describe(value) {
  return value === null ? 'null' : Array.isArray(value) ? 'an array' : typeof value;
}

// A value as an error shows it: strings quoted, numbers and booleans as
// written, anything else by its type.
function valueText(value) {
  if (typeof value === 'string') return `'${value}'`;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return describe(value);
}

function gateArguments(options) {
  const args = [];
  for (const [name, flag] of Object.entries(GATES)) {
    if (options[name] !== undefined) args.push(flag, number(options[name], name));
  }
  // The pixel rule. Without a threshold the exact rule applies (a channel
  // off by 3 or more), which has no anti-aliasing question to answer.
  if (options.threshold !== undefined) {
    const t = options.threshold;
    if (typeof t !== 'number' || !(t >= 0 && t <= 1)) {
      const Kind = typeof t === 'number' ? RangeError : TypeError;
      throw new Kind(`toMatchImageSnapshot: threshold must be a number from 0 to 1 (the colour distance at ` +
        `which two pixels differ, 0.1 in pixelmatch and Playwright); received ${valueText(t)}`);
    }
    args.push('--threshold', String(t));
  }
  if (options.antialiasing !== undefined) {
    if (!ANTIALIASING.includes(options.antialiasing)) {
      throw new (typeof options.antialiasing === 'string' ? RangeError : TypeError)(
        `toMatchImageSnapshot: antialiasing must be 'ignore' or 'count'; received ${valueText(options.antialiasing)}`);
    }
    if (options.threshold === undefined) {
      throw new TypeError('toMatchImageSnapshot: antialiasing applies only with a threshold; without one the ' +
        'exact rule counts every pixel with a channel off by 3 or more, anti-aliased or not ' +
        `(give both, as in { threshold: 0.1, antialiasing: '${options.antialiasing}' })`);
    }
    args.push('--antialiasing', options.antialiasing);
  }
  const sizeChange = options.allowSizeChange;
  if (sizeChange !== undefined && !SIZE_CHANGES.includes(sizeChange)) {
    throw new (typeof sizeChange === 'string' ? RangeError : TypeError)(
      `toMatchImageSnapshot: allowSizeChange must be true (or 'resize'), 'pad' or false; received ${valueText(sizeChange)}`);
  }
  // true and 'resize' are the program's bare option.
  if (sizeChange === true || sizeChange === 'resize') args.push('--allow-size-change');
  else if (sizeChange === 'pad') args.push('--allow-size-change=pad');
  if (options.masks !== undefined) {
    if (!Array.isArray(options.masks)) {
      throw new TypeError(`toMatchImageSnapshot: masks must be an array of { x, y, width, height }; received ${describe(options.masks)}`);
    }
    options.masks.forEach((mask, i) => {
      if (mask === null || typeof mask !== 'object') {
        throw new TypeError(`toMatchImageSnapshot: masks[${i}] must be an object { x, y, width, height }; received ${describe(mask)}`);
      }
      const parts = ['x', 'y', 'width', 'height'].map((key) => {
        if (!Number.isInteger(mask[key])) {
          throw new TypeError(`toMatchImageSnapshot: masks[${i}].${key} must be a whole number; received ${describe(mask[key])}`);
        }
        return String(mask[key]);
      });
      args.push(`--mask=${parts.join(',')}`);
    });
  }
  return args;
}

function checkOptions(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`toMatchImageSnapshot: the options must be an object; received ${describe(options)}`);
  }
  const unknown = Object.keys(options).filter((key) => !KNOWN.has(key));
  if (unknown.length > 0) {
    throw new TypeError(`toMatchImageSnapshot: unknown option ${unknown.map((k) => `"${k}"`).join(', ')} ` +
      `(known: ${[...KNOWN].join(', ')})`);
  }
  return options;
}

// ---- the received image -----------------------------------------------------------
function imageFormat(bytes) {
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47 &&
      bytes[4] === 0x0d && bytes[5] === 0x0a && bytes[6] === 0x1a && bytes[7] === 0x0a) return 'png';
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpg';
  if (bytes.length >= 2 && bytes[0] === 0x42 && bytes[1] === 0x4d) return 'bmp';
  return null;
}

function readReceived(received) {
  let bytes;
  let file = null;
  if (typeof received === 'string') {
    file = path.resolve(received);
    try {
      bytes = fs.readFileSync(file);
    } catch (error) {
      throw new Error(`toMatchImageSnapshot: cannot read the received image '${received}': ${error.message}`);
    }
  } else if (received instanceof Uint8Array) {
    bytes = Buffer.from(received.buffer, received.byteOffset, received.byteLength);
  } else {
    throw new TypeError('toMatchImageSnapshot: the received value must be a Buffer of PNG, JPEG or BMP bytes, ' +
      `or the path of such a file; received ${describe(received)}`);
  }
  const format = imageFormat(bytes);
  if (format === null) {
    throw new TypeError(`toMatchImageSnapshot: the received ${file ? `file '${received}'` : 'bytes'} ` +
      'are not a PNG, JPEG or BMP image');
  }
  return { bytes, file, format };
}

// ---- files ------------------------------------------------------------------------
// Every file is written beside its final name and renamed over it, so a
// reader (another test worker, a later run after a crash) sees the old file
// or the new one, never a part.
function writeAtomic(target, bytes) {
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const temp = path.join(path.dirname(target),
    `.${path.basename(target)}.${process.pid}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  try {
    fs.writeFileSync(temp, bytes, { flag: 'wx' });
    fs.renameSync(temp, target);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
}

function readIfExists(file) {
  try {
    return fs.readFileSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

// A name given by the test may hold folders, but it stays inside the
// snapshots folder.
function checkIdentifier(identifier) {
  if (typeof identifier !== 'string' || identifier === '') {
    throw new TypeError(`toMatchImageSnapshot: customSnapshotIdentifier must give a non-empty string; received ${describe(identifier)}`);
  }
  const parts = identifier.split(/[\\/]/);
  if (path.isAbsolute(identifier) || parts.some((p) => p === '' || p === '.' || p === '..') || identifier.includes('\0')) {
    throw new TypeError(`toMatchImageSnapshot: customSnapshotIdentifier '${identifier}' must be a relative name ` +
      'without empty, "." or ".." parts');
  }
  return identifier;
}

// ---- the runner's state -----------------------------------------------------------
// The test's file, its full name and the update mode ('all' with -u, 'new'
// by default, 'none' in CI mode). Jest and Vitest keep the mode in their
// snapshot state as the `_updateSnapshot` flag; Playwright has no snapshot
// state, and its test.info() tells the same.
const MODES = new Set(['all', 'new', 'none']);

function playwrightTest() {
  let info;
  try {
    info = require('@playwright/test').test.info();
  } catch {
    return null;
  }
  const mode = { all: 'all', changed: 'all', missing: 'new', none: 'none' }[info.config.updateSnapshots];
  // titlePath starts with the file's name, which the identifier has already.
  return { testPath: info.file, testName: info.titlePath.slice(1).join(' '), mode: mode || 'new', key: info.testId, info };
}

function runnerTest(context) {
  const state = context.snapshotState;
  if (context.testPath && typeof context.currentTestName === 'string') {
    const flag = state ? state._updateSnapshot : undefined;
    const mode = MODES.has(flag) ? flag : (process.env.CI && process.env.CI !== 'false' ? 'none' : 'new');
    const key = context.task && context.task.id !== undefined ? context.task.id : context.currentTestName;
    return { testPath: context.testPath, testName: context.currentTestName, mode, state, key };
  }
  const pw = playwrightTest();
  if (pw) return pw;
  throw new Error('toMatchImageSnapshot: the test runner gave no test path and name ' +
    '(expect.extend it into the expect of Jest, Vitest or Playwright)');
}

// Counts the outcome in the runner's snapshot summary, where its state has
// the public counters: numbers in Jest, counters with increment() in Vitest.
function count(test, field) {
  const counter = test.state ? test.state[field] : undefined;
  if (typeof counter === 'number') test.state[field] = counter + 1;
  else if (counter && typeof counter.increment === 'function') counter.increment(test.key);
}

// Image snapshots per test, numbered from 1 in the order they run; per
// test file, as each worker loads the matcher module afresh for each file.
const counters = new Map();

function nextCount(test) {
  const key = `${test.testPath}\0${test.testName}`;
  const n = (counters.get(key) || 0) + 1;
  counters.set(key, n);
  return n;
}

// ---- the program's verdict --------------------------------------------------------
function compare(cli, baseline, receivedFile, diffFile, gateArgs) {
  const args = ['compare', '--json', '--diff', diffFile, '--diff-on-failure', ...gateArgs, baseline, receivedFile];
  const run = spawnSync(cli, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (run.error) throw new Error(`toMatchImageSnapshot: could not run ${cli}: ${run.error.message}`);
  let result = null;
  try {
    result = JSON.parse(run.stdout.trim().split('\n').pop());
  } catch {
    result = null;
  }
  if ((run.status === 0 || run.status === 1) && result && (result.status === 'passed' || result.status === 'failed')) {
    return result;
  }
  const why = result && result.error ? result.error : (run.stderr || '').trim() ||
    `exit status ${run.status === null ? `none (signal ${run.signal})` : run.status}`;
  const error = new Error(`toMatchImageSnapshot: ovimar compare could not compare the images: ${why}`);
  error.ovimarError = true;
  throw error;
}

const GATE_NAMES = {
  'max-diff-pixels': 'maxDiffPixels',
  'max-diff-ratio': 'maxDiffPixelRatio',
  'min-similarity': 'minSimilarity',
  'min-perceptual': 'minPerceptual',
  'fail-on-size-change': 'allowSizeChange',
};

function sizeText(size) {
  return Array.isArray(size) ? `${size[0]}x${size[1]}` : 'unknown size';
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const hasThreshold = (result) => typeof result.threshold === 'number';

const antialiasingText = (result) => (result.antialiasing === 'ignore'
  ? `${plural(result.antialiased_pixels, 'anti-aliased pixel')} ignored` : 'anti-aliased pixels counted');

// How the counted pixels were counted, after a count: '' under the exact
// rule, else the threshold and what became of anti-aliased pixels.
function ruleText(result) {
  return hasThreshold(result) ? ` at threshold ${result.threshold} (${antialiasingText(result)})` : '';
}

function gateText(failure, result) {
  const name = GATE_NAMES[failure.gate] || failure.gate;
  switch (failure.gate) {
    case 'max-diff-pixels':
      return `${name}: ${failure.value} ${result.masks ? 'differing pixels outside the masks' : 'differing pixels'}` +
        `${ruleText(result)}, the limit is ${failure.limit}`;
    case 'max-diff-ratio':
      return `${name}: a ratio of ${failure.value} ${result.masks ? 'outside the masks ' : ''}differs${ruleText(result)}, ` +
        `the limit is ${failure.limit}`;
    case 'min-similarity':
      return `${name}: the similarity is ${failure.value}, the limit is ${failure.limit}`;
    case 'min-perceptual':
      return `${name}: the perceptual similarity is ${failure.value}, the limit is ${failure.limit}`;
    case 'fail-on-size-change':
      return `the size changed from ${sizeText(result.expected_size)} to ${sizeText(result.actual_size)} ` +
        '(allowSizeChange: true compares on the snapshot\'s canvas, \'pad\' on one padded to the larger size)';
    default:
      return `${name}: ${failure.value}, the limit is ${failure.limit}`;
  }
}

// The canvas a size change was compared on, when the sizes differ.
function canvasText(result) {
  const [e, a] = [result.expected_size, result.actual_size];
  if (!result.size_changed || !Array.isArray(e) || !Array.isArray(a)) return null;
  if (result.padded === true) {
    return `${Math.max(e[0], a[0])}x${Math.max(e[1], a[1])}, padded (allowSizeChange: 'pad'; ` +
      'the padding is transparent and counts as differing)';
  }
  if (result.failures.some((f) => f.gate === 'fail-on-size-change')) return null;
  return `${e[0]}x${e[1]}, the received image resized to the snapshot's size`;
}

// The pixel count, led by the one the gates used.
function pixelsText(result) {
  const total = result.total_pixels;
  const ratio = (n) => (total ? n / total : 0);
  const similarity = typeof result.similarity === 'number' ? `, similarity ${result.similarity}` : '';
  const outside = result.different_pixels_outside_masks;
  if (!hasThreshold(result) && result.padded !== true) {
    // The exact rule: the library's count, and with masks the part of it the gates count.
    return `${result.different_pixels} of ${total} pixels differ (ratio ${ratio(result.different_pixels)})` +
      (outside !== undefined ? `, ${outside} outside the masks` : '') + similarity;
  }
  const counted = result.counted_pixels;
  let text = `${counted} of ${total} pixels ${result.masks ? 'outside the masks ' : ''}differ`;
  if (!hasThreshold(result)) return `${text} (ratio ${ratio(counted)})${similarity}`;
  text += ` at threshold ${result.threshold} (ratio ${ratio(counted)}), ${antialiasingText(result)}`;
  return `${text}; ${result.different_pixels} by the exact rule` +
    (outside !== undefined ? ` (${outside} outside the masks)` : '') + similarity;
}

function regionsText(result) {
  if (!Array.isArray(result.regions) || result.regions.length === 0) return null;
  const shown = result.regions.slice(0, 3).map((r) => `${r.width}x${r.height} at ${r.x},${r.y} (${r.pixels} ${r.pixels === 1 ? 'pixel' : 'pixels'})`);
  const total = result.regions_total || result.regions.length;
  return `Largest changes: ${shown.join(', ')}${total > shown.length ? `; ${total} regions in all` : ''}`;
}

// ---- the matcher ------------------------------------------------------------------
function toMatchImageSnapshot(received, options) {
  const utils = this.utils;
  const hint = () => utils.matcherHint('toMatchImageSnapshot', 'received', options === undefined ? '' : 'options');
  if (this.isNot) {
    throw new Error('toMatchImageSnapshot cannot be used with .not: an image snapshot either matches or is updated');
  }
  const opts = checkOptions(options);
  const gateArgs = gateArguments(opts);
  const image = readReceived(received);
  const test = runnerTest(this);

  const snapshotsDir = opts.customSnapshotsDir !== undefined
    ? path.resolve(String(opts.customSnapshotsDir))
    : path.join(path.dirname(test.testPath), '__image_snapshots__');
  const diffDir = opts.customDiffDir !== undefined
    ? path.resolve(String(opts.customDiffDir))
    : path.join(snapshotsDir, '__diff_output__');
  const counter = nextCount(test);
  const defaultIdentifier = kebabCase(`${path.basename(test.testPath)}-${test.testName}-${counter}`);
  let identifier = defaultIdentifier;
  if (typeof opts.customSnapshotIdentifier === 'function') {
    identifier = opts.customSnapshotIdentifier({
      testPath: test.testPath, currentTestName: test.testName, counter, defaultIdentifier,
    });
  } else if (opts.customSnapshotIdentifier !== undefined) {
    identifier = opts.customSnapshotIdentifier;
  }
  checkIdentifier(identifier);

  const baseline = path.join(snapshotsDir, `${identifier}-snap.${image.format}`);
  const receivedOut = path.join(diffDir, `${identifier}-received.${image.format}`);
  const diffOut = path.join(diffDir, `${identifier}-diff.png`);
  const relative = (file) => path.relative(process.cwd(), file) || file;
  const clearFailureImages = () => {
    fs.rmSync(receivedOut, { force: true });
    fs.rmSync(diffOut, { force: true });
  };

  const expected = readIfExists(baseline);
  if (expected === null) {
    if (test.mode === 'none') {
      count(test, 'unmatched');
      return {
        pass: false,
        message: () => `${hint()}\n\nNo image snapshot ${utils.EXPECTED_COLOR(relative(baseline))} exists, ` +
          'and in CI mode (--ci, or the CI environment variable) new snapshots are not written.\n' +
          'Run the tests outside CI mode, or with -u, to write it, and commit it.',
      };
    }
    writeAtomic(baseline, image.bytes);
    clearFailureImages();
    count(test, 'added');
    return { pass: true, message: () => `${hint()}\n\nImage snapshot written: ${relative(baseline)}` };
  }
  if (expected.equals(image.bytes)) {
    clearFailureImages();
    count(test, 'matched');
    return { pass: true, message: () => `${hint()}\n\nThe image is byte-identical to ${relative(baseline)}` };
  }

  const cli = findCli();
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-snapshot-'));
  try {
    let receivedFile = image.file;
    if (receivedFile === null) {
      receivedFile = path.join(temp, `received.${image.format}`);
      fs.writeFileSync(receivedFile, image.bytes);
    }
    const tempDiff = path.join(temp, 'diff.png');
    const result = compare(cli, baseline, receivedFile, tempDiff, gateArgs);
    if (result.status === 'passed') {
      clearFailureImages();
      count(test, 'matched');
      return { pass: true, message: () => `${hint()}\n\nThe image matches ${relative(baseline)}` };
    }
    if (test.mode === 'all') {
      writeAtomic(baseline, image.bytes);
      clearFailureImages();
      count(test, 'updated');
      return { pass: true, message: () => `${hint()}\n\nImage snapshot updated: ${relative(baseline)}` };
    }
    writeAtomic(receivedOut, image.bytes);
    if (fs.existsSync(tempDiff)) writeAtomic(diffOut, fs.readFileSync(tempDiff));
    else fs.rmSync(diffOut, { force: true });
    count(test, 'unmatched');
    // Playwright's report shows the test's attachments.
    if (test.info && Array.isArray(test.info.attachments)) {
      const type = { png: 'image/png', jpg: 'image/jpeg', bmp: 'image/bmp' }[image.format];
      test.info.attachments.push({ name: `${identifier}-received.${image.format}`, path: receivedOut, contentType: type });
      if (fs.existsSync(diffOut)) {
        test.info.attachments.push({ name: `${identifier}-diff.png`, path: diffOut, contentType: 'image/png' });
      }
    }
    const lines = result.failures.map((f) => `  ${gateText(f, result)}`);
    const canvas = canvasText(result);
    const regions = regionsText(result);
    return {
      pass: false,
      message: () => [
        hint(),
        '',
        `The image differs from its snapshot (${identifier}):`,
        ...lines,
        '',
        utils.EXPECTED_COLOR(`- Snapshot: ${sizeText(result.expected_size)}  ${relative(baseline)}`),
        utils.RECEIVED_COLOR(`+ Received: ${sizeText(result.actual_size)}  ${relative(receivedOut)}`),
        `  Difference:  ${fs.existsSync(diffOut) ? relative(diffOut) : '(not written)'}`,
        ...(canvas ? [`  Canvas:      ${canvas}`] : []),
        '',
        pixelsText(result),
        ...(regions ? [regions] : []),
        '',
        'Run with -u to accept the received image as the new snapshot.',
      ].join('\n'),
    };
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

module.exports = { toMatchImageSnapshot };
