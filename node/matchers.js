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
