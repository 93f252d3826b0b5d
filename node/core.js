'use strict';
// What the snapshot matchers share: finding the ovimar program, checking
// the options, reading the received image, writing files atomically, and
// running `ovimar compare` and wording its verdict. The matchers of
// ovimar/matchers and ovimar/playwright are built on it; it is not one of
// the package's entry points.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');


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

function number(value, name, who) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`${who}: ${name} must be a finite number; received ${describe(value)}`);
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

function gateArguments(options, who = 'toMatchImageSnapshot') {
  const args = [];
  for (const [name, flag] of Object.entries(GATES)) {
    if (options[name] !== undefined) args.push(flag, number(options[name], name, who));
  }
  // The pixel rule. Without a threshold the exact rule applies (a channel
  // off by 3 or more), which has no anti-aliasing question to answer.
  if (options.threshold !== undefined) {
    const t = options.threshold;
    if (typeof t !== 'number' || !(t >= 0 && t <= 1)) {
      const Kind = typeof t === 'number' ? RangeError : TypeError;
      throw new Kind(`${who}: threshold must be a number from 0 to 1 (the colour distance at ` +
        `which two pixels differ, 0.1 in pixelmatch and Playwright); received ${valueText(t)}`);
    }
    args.push('--threshold', String(t));
  }
  if (options.antialiasing !== undefined) {
    if (!ANTIALIASING.includes(options.antialiasing)) {
      throw new (typeof options.antialiasing === 'string' ? RangeError : TypeError)(
        `${who}: antialiasing must be 'ignore' or 'count'; received ${valueText(options.antialiasing)}`);
    }
    if (options.threshold === undefined) {
      throw new TypeError(`${who}: antialiasing applies only with a threshold; without one the ` +
        'exact rule counts every pixel with a channel off by 3 or more, anti-aliased or not ' +
        `(give both, as in { threshold: 0.1, antialiasing: '${options.antialiasing}' })`);
    }
    args.push('--antialiasing', options.antialiasing);
  }
  const sizeChange = options.allowSizeChange;
  if (sizeChange !== undefined && !SIZE_CHANGES.includes(sizeChange)) {
    throw new (typeof sizeChange === 'string' ? RangeError : TypeError)(
      `${who}: allowSizeChange must be true (or 'resize'), 'pad' or false; received ${valueText(sizeChange)}`);
  }
  // true and 'resize' are the program's bare option.
  if (sizeChange === true || sizeChange === 'resize') args.push('--allow-size-change');
  else if (sizeChange === 'pad') args.push('--allow-size-change=pad');
  if (options.masks !== undefined) {
    if (!Array.isArray(options.masks)) {
      throw new TypeError(`${who}: masks must be an array of { x, y, width, height }; received ${describe(options.masks)}`);
    }
    options.masks.forEach((mask, i) => {
      if (mask === null || typeof mask !== 'object') {
        throw new TypeError(`${who}: masks[${i}] must be an object { x, y, width, height }; received ${describe(mask)}`);
      }
      const parts = ['x', 'y', 'width', 'height'].map((key) => {
        if (!Number.isInteger(mask[key])) {
          throw new TypeError(`${who}: masks[${i}].${key} must be a whole number; received ${describe(mask[key])}`);
        }
        return String(mask[key]);
      });
      args.push(`--mask=${parts.join(',')}`);
    });
  }
  return args;
}

function checkOptions(options, known = KNOWN, who = 'toMatchImageSnapshot', replacements = {}) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${who}: the options must be an object; received ${describe(options)}`);
  }
  const unknown = Object.keys(options).filter((key) => !known.has(key));
  if (unknown.length > 0) {
    // Another tool's option is named with what replaces it here.
    const instead = unknown.filter((k) => replacements[k]).map((k) => `; "${k}": ${replacements[k]}`).join('');
    throw new TypeError(`${who}: unknown option ${unknown.map((k) => `"${k}"`).join(', ')} ` +
      `(known: ${[...known].join(', ')})${instead}`);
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

// ---- the program's verdict --------------------------------------------------------
function compare(cli, baseline, receivedFile, diffFile, gateArgs, extraArgs = [], who = 'toMatchImageSnapshot') {
  const args = ['compare', '--json', '--diff', diffFile, '--diff-on-failure', ...gateArgs, ...extraArgs, baseline, receivedFile];
  const run = spawnSync(cli, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (run.error) throw new Error(`${who}: could not run ${cli}: ${run.error.message}`);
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
  const error = new Error(`${who}: ovimar compare could not compare the images: ${why}`);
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

// names: the options the gates were given under, when not their own.
function gateText(failure, result, names = {}) {
  const name = names[failure.gate] || GATE_NAMES[failure.gate] || failure.gate;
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


module.exports = {
  findCli, GATES, KNOWN, describe, valueText, gateArguments, checkOptions, imageFormat, readReceived,
  writeAtomic, readIfExists, checkIdentifier, compare, sizeText, gateText, canvasText, pixelsText, regionsText, plural,
};
