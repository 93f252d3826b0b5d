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
const kebabCase = require('lodash/kebabCase');
const {
  findCli, KNOWN, describe, valueText, gateArguments, checkOptions, readReceived, writeAtomic, readIfExists,
  checkIdentifier, compare, sizeText, gateText, canvasText, pixelsText, regionsText,
} = require('./core');

// ---- jest-image-snapshot's options --------------------------------------------------
// Its names are taken and mapped onto the program's gates and pixel rule, so
// that a suite keeps its options when it changes the import. An option that
// cannot be honoured is refused with what to use instead, never ignored.
const PEER = ['failureThreshold', 'failureThresholdType', 'customDiffConfig', 'customReceivedDir',
  'customReceivedPostfix', 'storeReceivedOnFailure', 'allowSizeMismatch', 'diffDirection', 'onlyDiff',
  'updatePassedSnapshot', 'comparisonMethod', 'blur', 'runInProcess', 'noColors', 'dumpDiffToConsole',
  'dumpInlineDiffToConsole', 'maxChildProcessBufferSizeInBytes', 'runtimeHooksPath'];
const MATCHER_KNOWN = new Set([...KNOWN, 'composite', ...PEER]);

// What replaces another tool's option that has no name here.
const REPLACEMENTS = {
  includeAA: "use customDiffConfig: { includeAA } or antialiasing: 'count'",
  diffColor: "ovimar's difference image marks counted pixels red and anti-aliased ones yellow",
  alpha: "ovimar's difference image shows the snapshot in grey",
  failureThresholdPercent: "use failureThreshold with failureThresholdType: 'percent', or maxDiffPixelRatio",
  maxDiffPixelsRatio: 'use maxDiffPixelRatio',
  ratio: 'use maxDiffPixelRatio',
  mask: 'use masks: [{ x, y, width, height }] (a locator mask is ovimar/playwright\'s toMatchScreenshot option)',
  fullPage: "a screenshot option: use ovimar/playwright's toMatchScreenshot",
  animations: "a screenshot option: use ovimar/playwright's toMatchScreenshot",
  name: "name the snapshot with customSnapshotIdentifier (or use ovimar/playwright, whose matchers take a name)",
};

// The options that cannot be honoured, each with what to use instead; a
// value these allow is jest-image-snapshot's default, which ovimar follows.
const REFUSED = {
  comparisonMethod: [(v) => v === 'pixelmatch', "ovimar compares pixels as pixelmatch does (customDiffConfig.threshold, " +
    "or threshold); there is no 'ssim': use minSimilarity or minPerceptual for a measure of likeness"],
  blur: [(v) => v === 0, 'ovimar compares the pixels as they are; use customDiffConfig.threshold (or threshold) ' +
    'for a colour tolerance, or maxDiffPixels / maxDiffPixelRatio for a count'],
  runInProcess: [(v) => v === false, 'ovimar always judges in the ovimar program, a child process; leave it out'],
  noColors: [() => false, "the message's colours are the runner's (FORCE_COLOR=0 turns them off); leave it out"],
  dumpDiffToConsole: [(v) => v === false, "the failure message names the difference image's file; leave it out"],
  dumpInlineDiffToConsole: [(v) => v === false, "the failure message names the difference image's file; leave it out"],
  maxChildProcessBufferSizeInBytes: [() => false, "the ovimar program's output is one line of JSON; leave it out"],
  runtimeHooksPath: [() => false, 'ovimar writes its files itself; leave it out'],
};

function peerOptions(options) {
  const who = 'toMatchImageSnapshot';
  const out = { ...options };
  for (const [name, [allowed, instead]] of Object.entries(REFUSED)) {
    if (out[name] === undefined) continue;
    if (!allowed(out[name])) {
      throw new TypeError(`${who}: ${name}: ${valueText(out[name])} cannot be honoured: ${instead}`);
    }
    delete out[name];
  }
  const conflict = (peerName, ownName) => {
    if (out[ownName] !== undefined) {
      throw new TypeError(`${who}: give ${peerName} or ${ownName}, not both (${peerName} is jest-image-snapshot's name for it)`);
    }
  };
  const type = out.failureThresholdType;
  if (type !== undefined && type !== 'pixel' && type !== 'percent') {
    throw new TypeError(`${who}: failureThresholdType must be 'pixel' or 'percent'; received ${valueText(type)}`);
  }
  if (out.failureThreshold !== undefined) {
    const t = out.failureThreshold;
    if (typeof t !== 'number' || !(t >= 0)) {
      throw new TypeError(`${who}: failureThreshold must be a number of 0 or more; received ${valueText(t)}`);
    }
    // jest-image-snapshot passes a count or a ratio that is at most the
    // threshold; the program's gates fail above their limit.
    if (type === 'percent') {
      conflict('failureThreshold', 'maxDiffPixelRatio');
      out.maxDiffPixelRatio = Math.min(t, 1);
    } else {
      conflict('failureThreshold', 'maxDiffPixels');
      out.maxDiffPixels = Number.isFinite(t) ? Math.floor(t) : Number.MAX_SAFE_INTEGER;
    }
    // The failure message names the option as the test gave it.
    out.gateNames = { [type === 'percent' ? 'max-diff-ratio' : 'max-diff-pixels']: 'failureThreshold' };
  }
  delete out.failureThreshold;
  delete out.failureThresholdType;
  // customDiffConfig is pixelmatch's: its threshold (0.01 when left out, as
  // jest-image-snapshot has it) and includeAA (anti-aliased pixels ignored
  // unless true). Without it the exact rule applies.
  if (out.customDiffConfig !== undefined) {
    const config = out.customDiffConfig;
    if (config === null || typeof config !== 'object' || Array.isArray(config)) {
      throw new TypeError(`${who}: customDiffConfig must be an object such as { threshold: 0.01 }; received ${describe(config)}`);
    }
    for (const key of Object.keys(config)) {
      if (key !== 'threshold' && key !== 'includeAA') {
        throw new TypeError(`${who}: customDiffConfig.${key} cannot be honoured: ovimar takes its threshold and ` +
          "includeAA; the difference image's colours are ovimar's own");
      }
    }
    if (config.includeAA !== undefined && typeof config.includeAA !== 'boolean') {
      throw new TypeError(`${who}: customDiffConfig.includeAA must be true or false; received ${valueText(config.includeAA)}`);
    }
    conflict('customDiffConfig', 'threshold');
    conflict('customDiffConfig', 'antialiasing');
    out.threshold = config.threshold === undefined ? 0.01 : config.threshold;
    out.antialiasing = config.includeAA === true ? 'count' : 'ignore';
  }
  delete out.customDiffConfig;
  if (out.allowSizeMismatch !== undefined) {
    if (typeof out.allowSizeMismatch !== 'boolean') {
      throw new TypeError(`${who}: allowSizeMismatch must be true or false; received ${valueText(out.allowSizeMismatch)}`);
    }
    conflict('allowSizeMismatch', 'allowSizeChange');
    if (out.allowSizeMismatch) out.allowSizeChange = 'pad';
  }
  delete out.allowSizeMismatch;
  for (const name of ['storeReceivedOnFailure', 'onlyDiff', 'composite', 'updatePassedSnapshot']) {
    if (out[name] !== undefined && typeof out[name] !== 'boolean') {
      throw new TypeError(`${who}: ${name} must be true or false; received ${valueText(out[name])}`);
    }
  }
  // The received image is always kept on a failure.
  delete out.storeReceivedOnFailure;
  if (out.diffDirection !== undefined && out.diffDirection !== 'horizontal' && out.diffDirection !== 'vertical') {
    throw new TypeError(`${who}: diffDirection must be 'horizontal' or 'vertical'; received ${valueText(out.diffDirection)}`);
  }
  // The composite image: asked for by composite: true, or by
  // jest-image-snapshot's onlyDiff: false.
  if (out.onlyDiff !== undefined) {
    if (out.composite !== undefined && out.composite === out.onlyDiff) {
      throw new TypeError(`${who}: composite: ${out.composite} and onlyDiff: ${out.onlyDiff} disagree; give one`);
    }
    if (out.composite === undefined) out.composite = !out.onlyDiff;
  }
  delete out.onlyDiff;
  for (const name of ['customReceivedDir', 'customReceivedPostfix']) {
    if (out[name] !== undefined && typeof out[name] !== 'string') {
      throw new TypeError(`${who}: ${name} must be a string; received ${describe(out[name])}`);
    }
  }
  if (out.customReceivedPostfix !== undefined && /[\\/\0]/.test(out.customReceivedPostfix)) {
    throw new TypeError(`${who}: customReceivedPostfix '${out.customReceivedPostfix}' must not hold a folder`);
  }
  return out;
}

// configureToMatchImageSnapshot(defaults): a toMatchImageSnapshot whose
// options start from defaults, as jest-image-snapshot's does: a call's own
// options replace them, and customDiffConfig is merged key by key.
function configureToMatchImageSnapshot(defaults = {}) {
  const common = checkOptions(defaults, MATCHER_KNOWN, 'configureToMatchImageSnapshot', REPLACEMENTS);
  peerOptions(common);
  return function toMatchImageSnapshotConfigured(received, options) {
    let merged = common;
    if (options !== undefined) {
      const own = checkOptions(options, MATCHER_KNOWN, 'toMatchImageSnapshot', REPLACEMENTS);
      merged = { ...common, ...own };
      if (common.customDiffConfig !== undefined && own.customDiffConfig !== undefined &&
          own.customDiffConfig !== null && typeof own.customDiffConfig === 'object') {
        merged.customDiffConfig = { ...common.customDiffConfig, ...own.customDiffConfig };
      }
    }
    return toMatchImageSnapshot.call(this, received, merged);
  };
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
  return { testPath: info.file, testName: info.titlePath.slice(1).join(' '), mode: mode || 'new', key: info.testId, info,
    runner: 'playwright' };
}

function runnerTest(context) {
  const state = context.snapshotState;
  if (context.testPath && typeof context.currentTestName === 'string') {
    const flag = state ? state._updateSnapshot : undefined;
    const mode = MODES.has(flag) ? flag : (process.env.CI && process.env.CI !== 'false' ? 'none' : 'new');
    const key = context.task && context.task.id !== undefined ? context.task.id : context.currentTestName;
    // Vitest's matcher state has its soft and poll flags; Jest's has not.
    const runner = 'poll' in context || context.task ? 'vitest' : 'jest';
    return { testPath: context.testPath, testName: context.currentTestName, mode, state, key, runner };
  }
  const pw = playwrightTest();
  if (pw) return pw;
  throw new Error('toMatchImageSnapshot: the test runner gave no test path and name ' +
    '(expect.extend it into the expect of Jest, Vitest or Playwright)');
}

// How each runner came to write no new snapshots, and how to make it.
const CI_MODE = {
  jest: 'in CI mode (--ci, or the CI environment variable)',
  vitest: 'in CI mode (the CI environment variable)',
  playwright: 'with --update-snapshots=none',
};
const CI_REMEDY = {
  jest: 'Run the tests outside CI mode (--ci=false), or with -u',
  vitest: 'Run the tests without the CI environment variable, or with -u',
  playwright: 'Run the tests with --update-snapshots=missing (the default), or with -u',
};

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

// ---- the matcher ------------------------------------------------------------------
function toMatchImageSnapshot(received, options) {
  const utils = this.utils;
  const hint = () => utils.matcherHint('toMatchImageSnapshot', 'received', options === undefined ? '' : 'options');
  if (this.isNot) {
    throw new Error('toMatchImageSnapshot cannot be used with .not: an image snapshot either matches or is updated');
  }
  const opts = peerOptions(checkOptions(options, MATCHER_KNOWN, 'toMatchImageSnapshot', REPLACEMENTS));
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
  const receivedDir = opts.customReceivedDir !== undefined ? path.resolve(String(opts.customReceivedDir)) : diffDir;
  const receivedOut = path.join(receivedDir, `${identifier}${opts.customReceivedPostfix ?? '-received'}.${image.format}`);
  // With composite, the -diff file holds expected | difference | received.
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
          `and ${CI_MODE[test.runner]} new snapshots are not written.\n` +
          `${CI_REMEDY[test.runner]}, to write it, and commit it.`,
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
    const tempComposite = path.join(temp, 'composite.png');
    const extra = opts.composite ? ['--composite', tempComposite, '--composite-layout', opts.diffDirection || 'horizontal'] : [];
    const result = compare(cli, baseline, receivedFile, tempDiff, gateArgs, extra);
    if (result.status === 'passed') {
      clearFailureImages();
      if (test.mode === 'all' && opts.updatePassedSnapshot) {
        writeAtomic(baseline, image.bytes);
        count(test, 'updated');
        return { pass: true, message: () => `${hint()}\n\nImage snapshot updated: ${relative(baseline)}` };
      }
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
    const diffImage = opts.composite ? tempComposite : tempDiff;
    if (fs.existsSync(diffImage)) writeAtomic(diffOut, fs.readFileSync(diffImage));
    else fs.rmSync(diffOut, { force: true });
    count(test, 'unmatched');
    // Playwright's report shows the test's attachments; named
    // <name>-expected, -actual and -diff, they get its image viewer.
    if (test.info && Array.isArray(test.info.attachments)) {
      const type = { png: 'image/png', jpg: 'image/jpeg', bmp: 'image/bmp' }[image.format];
      test.info.attachments.push({ name: `${identifier}-expected.${image.format}`, path: baseline, contentType: type });
      test.info.attachments.push({ name: `${identifier}-actual.${image.format}`, path: receivedOut, contentType: type });
      if (fs.existsSync(diffOut)) {
        test.info.attachments.push({ name: `${identifier}-diff.png`, path: diffOut, contentType: 'image/png' });
      }
    }
    const lines = result.failures.map((f) => `  ${gateText(f, result, opts.gateNames)}`);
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
        `Run with ${test.runner === 'playwright' ? '--update-snapshots (-u)' : '-u'} to accept the received image as the new snapshot.`,
      ].join('\n'),
    };
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

module.exports = { toMatchImageSnapshot, configureToMatchImageSnapshot };
