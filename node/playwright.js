'use strict';
// ovimar/playwright: image snapshots that live where Playwright keeps its
// own. `test` and `expect` to import in place of @playwright/test's, or
// `fixtures` and `matchers` to add to a project's own test.extend and
// expect.extend.
//
//   await expect(page).toMatchScreenshot('dashboard.png', { maxDiffPixels: 10 });
//   await expect(page.locator('#chart')).toMatchScreenshot({ mask: [page.locator('.clock')] });
//   expect(buffer).toMatchImageSnapshot('logo.png');
//
// Baselines are at testInfo.snapshotPath(name, { kind: 'screenshot' }), so the
// project's snapshotPathTemplate, snapshotDir, project name and platform
// suffix apply as they do for toHaveScreenshot. The update mode is the
// run's --update-snapshots (testInfo.config.updateSnapshots), with the
// outcomes toHaveScreenshot has. A failure's images are written under
// testInfo.outputPath() and attached as <name>-expected, <name>-actual and
// <name>-diff, the names Playwright's HTML report shows in its image viewer.
// Only Playwright's public API is used.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test: baseTest, expect: baseExpect } = require('@playwright/test');
const {
  findCli, GATES, describe, gateArguments, checkOptions, readReceived, writeAtomic, readIfExists, compare,
  sizeText, gateText, canvasText, pixelsText, regionsText, plural,
} = require('./core');

const RULE = ['threshold', 'antialiasing', 'allowSizeChange', 'masks'];
const SCREENSHOT = ['animations', 'caret', 'clip', 'fullPage', 'mask', 'maskColor', 'omitBackground', 'scale',
  'style', 'timeout'];
const SCREENSHOT_KNOWN = new Set([...Object.keys(GATES), ...RULE, ...SCREENSHOT]);
const IMAGE_KNOWN = new Set([...Object.keys(GATES), ...RULE, 'customSnapshotIdentifier']);
const CONTENT_TYPES = { png: 'image/png', jpg: 'image/jpeg', bmp: 'image/bmp' };
// What replaces the options of jest-image-snapshot and ovimar/matchers here.
const REPLACEMENTS = {
  failureThreshold: 'use maxDiffPixels (or maxDiffPixelRatio for a ratio)',
  failureThresholdType: 'use maxDiffPixels for a count, maxDiffPixelRatio for a ratio',
  customDiffConfig: "use threshold (and antialiasing: 'count' for includeAA)",
  includeAA: "use antialiasing: 'count'",
  allowSizeMismatch: "use allowSizeChange: 'pad'",
  customSnapshotIdentifier: 'name the snapshot with the first argument',
  customSnapshotsDir: "baselines are at testInfo.snapshotPath: set snapshotPathTemplate or snapshotDir in the config",
  customDiffDir: "failure images go under testInfo.outputPath: set outputDir in the config",
  name: 'name the snapshot with the first argument',
};

// ---- the test's state -----------------------------------------------------------------
// A missing baseline written under --update-snapshots=missing fails the test
// as toHaveScreenshot's does, but only once the test has run, so that every
// missing baseline of the test is written in one run. The fixture keeps
// those failures and reports them when the test ends.
const pending = new Map();

const fixtures = {
  ovimarSnapshots: [async ({}, use, testInfo) => {
    const state = { missing: [] };
    pending.set(testInfo.testId, state);
    try {
      await use(state);
    } finally {
      pending.delete(testInfo.testId);
    }
    if (state.missing.length > 0) {
      throw new Error(state.missing.map((file) => `A snapshot doesn't exist at ${file}, writing actual.`).join('\n'));
    }
  }, { auto: true }],
};

// Unnamed calls per test, as toHaveScreenshot numbers its own.
const unnamed = new Map();

function currentTest(who) {
  let info;
  try {
    info = baseTest.info();
  } catch {
    throw new Error(`${who}: must be called inside a Playwright test`);
  }
  return info;
}

// The snapshot's name with its extension: given, or the test's title path
// and a counter, which testInfo.snapshotPath sanitizes as toHaveScreenshot's
// unnamed calls are.
function snapshotName(info, name, ext, who) {
  if (name === undefined) {
    const key = `${info.testId}\0${info.retry}`;
    const n = (unnamed.get(key) || 0) + 1;
    unnamed.set(key, n);
    return `${[...info.titlePath.slice(1), n].join(' ')}.${ext}`;
  }
  const parts = Array.isArray(name) ? name : [name];
  if (parts.length === 0 || parts.some((p) => typeof p !== 'string' || p === '')) {
    throw new TypeError(`${who}: the snapshot's name must be a non-empty string (or an array of them); received ` +
      `${describe(name)}`);
  }
  const last = parts[parts.length - 1];
  const given = path.extname(last).slice(1).toLowerCase();
  if (given === '') return [...parts.slice(0, -1), `${last}.${ext}`];
  if (given !== ext && !(ext === 'jpg' && given === 'jpeg')) {
    throw new TypeError(`${who}: the snapshot '${last}' is named .${given}, but the image is ${ext.toUpperCase()}`);
  }
  return parts;
}

const stem = (file) => file.slice(0, file.length - path.extname(file).length);
// The failure images' and attachments' name: each part of the snapshot's
// name without its extension, sanitized as Playwright sanitizes file names.
const outputLabel = (names) => path.join(...names.map((part, i) =>
  (i === names.length - 1 ? stem(part) : part).replace(/[\x00-\x2C\x2E-\x2F\x3A-\x40\x5B-\x60\x7B-\x7F]+/g, '-')));

// ---- the verdict ----------------------------------------------------------------------
// Judges bytes against the baseline under the run's update mode, with the
// outcomes of toHaveScreenshot per mode: a missing baseline is written
// unless the mode is 'none' and fails unless the mode is 'all' or
// 'changed'; a changed one is written and passes under 'all' and
// 'changed', and fails otherwise; 'all' also rewrites a baseline that
// matches in other bytes.
function judge(ctx, { info, who, names, image, options, extra }) {
  const hint = () => ctx.utils.matcherHint(who, 'received', '');
  const mode = info.config.updateSnapshots;
  const baseline = info.snapshotPath(...names, { kind: 'screenshot' });
  const label = path.join(...names);
  const base = outputLabel(names);
  const outputs = {
    expected: info.outputPath(`${base}-expected.${image.format}`),
    actual: info.outputPath(`${base}-actual.${image.format}`),
    diff: info.outputPath(`${base}-diff.png`),
  };
  const attach = (which, file, type) => {
    info.attachments.push({ name: `${base}-${which}.${which === 'diff' ? 'png' : image.format}`, path: file,
      contentType: type || CONTENT_TYPES[image.format] });
  };
  const relative = (file) => path.relative(process.cwd(), file) || file;
  const gateArgs = gateArguments(options, who);

  const expected = readIfExists(baseline);
  if (expected === null) {
    if (mode !== 'none') writeAtomic(baseline, image.bytes);
    writeAtomic(outputs.actual, image.bytes);
    if (mode !== 'none') attach('expected', baseline);
    attach('actual', outputs.actual);
    if (mode === 'all' || mode === 'changed') {
      return { pass: true, message: () => `${hint()}\n\nA snapshot was written at ${relative(baseline)}` };
    }
    if (mode === 'missing') {
      const state = pending.get(info.testId);
      if (state) {
        state.missing.push(baseline);
        return { pass: true, message: () => `${hint()}\n\nA snapshot was written at ${relative(baseline)}` };
      }
      return {
        pass: false,
        message: () => `${hint()}\n\nA snapshot doesn't exist at ${baseline}, writing actual.`,
      };
    }
    return {
      pass: false,
      message: () => `${hint()}\n\nA snapshot doesn't exist at ${baseline}.\n` +
        'With --update-snapshots=none missing snapshots are not written; run with --update-snapshots=missing ' +
        '(the default) or -u to write it, and commit it.',
    };
  }
  if (expected.equals(image.bytes)) {
    return { pass: true, message: () => `${hint()}\n\nThe image is byte-identical to ${relative(baseline)}` };
  }
  // 'all' regenerates without comparing, as toHaveScreenshot does (so -u
  // also replaces a baseline that no longer decodes).
  if (mode === 'all') {
    writeAtomic(baseline, image.bytes);
    return { pass: true, message: () => `${hint()}\n\nSnapshot updated: ${relative(baseline)}` };
  }
  const cli = findCli();
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-snapshot-'));
  try {
    const receivedFile = path.join(temp, `received.${image.format}`);
    fs.writeFileSync(receivedFile, image.bytes);
    const tempDiff = path.join(temp, 'diff.png');
    const result = compare(cli, baseline, receivedFile, tempDiff, gateArgs, [], who);
    if (result.status === 'passed' || mode === 'changed') {
      const write = result.status === 'failed';
      if (write) writeAtomic(baseline, image.bytes);
      return {
        pass: true,
        message: () => `${hint()}\n\n${write ? `Snapshot updated: ${relative(baseline)}` : `The image matches ${relative(baseline)}`}`,
      };
    }
    writeAtomic(outputs.expected, expected);
    writeAtomic(outputs.actual, image.bytes);
    const diffWritten = fs.existsSync(tempDiff);
    if (diffWritten) writeAtomic(outputs.diff, fs.readFileSync(tempDiff));
    attach('expected', outputs.expected);
    attach('actual', outputs.actual);
    if (diffWritten) attach('diff', outputs.diff, 'image/png');
    const canvas = canvasText(result);
    const regions = regionsText(result);
    return {
      pass: false,
      message: () => [
        hint(),
        '',
        `The image differs from its snapshot (${label}):`,
        ...result.failures.map((f) => `  ${gateText(f, result)}`),
        '',
        ctx.utils.EXPECTED_COLOR(`- Snapshot: ${sizeText(result.expected_size)}  ${relative(baseline)}`),
        ctx.utils.RECEIVED_COLOR(`+ Received: ${sizeText(result.actual_size)}  ${relative(outputs.actual)}`),
        `  Difference:  ${diffWritten ? relative(outputs.diff) : '(not written)'}`,
        ...(canvas ? [`  Canvas:      ${canvas}`] : []),
        '',
        pixelsText(result),
        ...(regions ? [regions] : []),
        ...(extra || []),
        '',
        'Run with --update-snapshots (-u) to accept the received image as the new snapshot.',
      ].join('\n'),
    };
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// The name argument and the options, as toHaveScreenshot takes them:
// (name?, options?) or (options?).
function nameAndOptions(nameOrOptions, maybeOptions) {
  if (typeof nameOrOptions === 'string' || Array.isArray(nameOrOptions)) return [nameOrOptions, maybeOptions];
  if (maybeOptions !== undefined) return [nameOrOptions, maybeOptions];
  return [undefined, nameOrOptions];
}

// ---- expect(buffer).toMatchImageSnapshot(name?, options?) -------------------------------
function toMatchImageSnapshot(received, nameOrOptions, maybeOptions) {
  const who = 'toMatchImageSnapshot';
  if (this.isNot) {
    throw new Error(`${who} cannot be used with .not: an image snapshot either matches or is updated`);
  }
  const [name, rawOptions] = nameAndOptions(nameOrOptions, maybeOptions);
  const options = checkOptions(rawOptions, IMAGE_KNOWN, who, { ...REPLACEMENTS, customSnapshotIdentifier: undefined });
  const info = currentTest(who);
  const image = readReceived(received);
  if (info.config.ignoreSnapshots) return { pass: true, message: () => '' };
  let given = name;
  if (given === undefined && options.customSnapshotIdentifier !== undefined) {
    if (typeof options.customSnapshotIdentifier !== 'string') {
      throw new TypeError(`${who}: customSnapshotIdentifier must be a string here (the snapshot's name); ` +
        `received ${describe(options.customSnapshotIdentifier)}`);
    }
    given = options.customSnapshotIdentifier;
  }
  const { customSnapshotIdentifier, ...rule } = options;
  const names = [].concat(snapshotName(info, given, image.format, who));
  return judge(this, { info, who, names, image, options: rule });
}

// ---- await expect(pageOrLocator).toMatchScreenshot(name?, options?) --------------------
// Screenshots are taken until two in a row are the same, byte for byte or
// pixel for pixel, with animations stopped and the caret hidden unless the
// options say otherwise; the last one is judged.
const WAITS = [0, 100, 250, 500, 1000];

function identicalPixels(cli, a, b, temp, who) {
  const fa = path.join(temp, 'previous.png');
  const fb = path.join(temp, 'current.png');
  fs.writeFileSync(fa, a);
  fs.writeFileSync(fb, b);
  try {
    return compare(cli, fa, fb, path.join(temp, 'settle-diff.png'), [], [], who).identical === true;
  } catch (error) {
    if (error.ovimarError) return false;
    throw error;
  }
}

async function stableScreenshot(target, shotOptions, timeout, expected, who) {
  const started = Date.now();
  const deadline = timeout > 0 ? started + timeout : Infinity;
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovimar-settle-'));
  let cli = null;
  let previous = null;
  let attempts = 0;
  try {
    for (;;) {
      const remaining = deadline - Date.now();
      const wait = WAITS[Math.min(attempts, WAITS.length - 1)];
      if (attempts > 0 && remaining <= wait) break;
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      const left = deadline === Infinity ? 0 : Math.max(1, Math.round(deadline - Date.now()));
      let shot;
      try {
        shot = await target.screenshot({ ...shotOptions, timeout: left });
      } catch (error) {
        if (previous === null || !/Timeout/i.test(error.message)) throw error;
        break;
      }
      attempts++;
      // The baseline's own bytes need no second look.
      if (expected !== null && shot.equals(expected)) return { shot, attempts };
      if (previous !== null) {
        if (shot.equals(previous)) return { shot, attempts };
        cli = cli || findCli();
        if (identicalPixels(cli, previous, shot, temp, who)) return { shot, attempts };
      }
      previous = shot;
    }
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
  return { shot: previous, attempts, unstable: true, elapsed: Date.now() - started };
}

function screenshotTarget(received, who) {
  const isLocator = received && typeof received.page === 'function' && typeof received.screenshot === 'function';
  const isPage = received && !isLocator && typeof received.screenshot === 'function' && typeof received.mainFrame === 'function';
  if (!isLocator && !isPage) {
    throw new TypeError(`${who}: expect() must be given a Page or a Locator; received ${describe(received)}` +
      ' (for image bytes use toMatchImageSnapshot)');
  }
  return isLocator;
}

async function toMatchScreenshot(received, nameOrOptions, maybeOptions) {
  const who = 'toMatchScreenshot';
  if (this.isNot) throw new Error(`${who} cannot be used with .not: a screenshot snapshot either matches or is updated`);
  const isLocator = screenshotTarget(received, who);
  const [name, rawOptions] = nameAndOptions(nameOrOptions, maybeOptions);
  const options = checkOptions(rawOptions, SCREENSHOT_KNOWN, who, REPLACEMENTS);
  const info = currentTest(who);
  const gates = {};
  const shotOptions = { animations: 'disabled', caret: 'hide', scale: 'css' };
  for (const [key, value] of Object.entries(options)) {
    if (SCREENSHOT.includes(key)) shotOptions[key] = value;
    else gates[key] = value;
  }
  gateArguments(gates, who);
  if (isLocator && (shotOptions.fullPage !== undefined || shotOptions.clip !== undefined)) {
    throw new TypeError(`${who}: fullPage and clip are options of a page's screenshot, not a locator's`);
  }
  if (info.config.ignoreSnapshots) return { pass: true, message: () => '' };
  const timeout = shotOptions.timeout !== undefined ? shotOptions.timeout : this.timeout;
  delete shotOptions.timeout;
  shotOptions.type = 'png';
  const names = [].concat(snapshotName(info, name, 'png', who));
  const expected = info.config.updateSnapshots === 'all' ? null
    : readIfExists(info.snapshotPath(...names, { kind: 'screenshot' }));
  const { shot, attempts, unstable, elapsed } = await stableScreenshot(received, shotOptions, timeout, expected, who);
  if (unstable) {
    const base = outputLabel(names);
    const actual = info.outputPath(`${base}-actual.png`);
    writeAtomic(actual, shot);
    info.attachments.push({ name: `${base}-actual.png`, path: actual, contentType: 'image/png' });
    return {
      pass: false,
      message: () => `${this.utils.matcherHint(who, 'received', '')}\n\n` +
        `The ${isLocator ? 'element' : 'page'} did not settle: ${plural(attempts, 'screenshot')} in ${elapsed}ms, ` +
        `no two in a row the same (timeout ${timeout}ms).\nThe last one: ${path.relative(process.cwd(), actual)}\n` +
        'Stop what keeps changing (mask it with mask: [locator], or give a longer timeout).',
    };
  }
  return judge(this, {
    info, who, names, image: { bytes: shot, format: 'png' }, options: gates,
    extra: attempts > 1 ? [`The screenshot settled after ${plural(attempts, 'attempt')}.`] : [],
  });
}

const matchers = { toMatchScreenshot, toMatchImageSnapshot };
const test = baseTest.extend(fixtures);
const expect = baseExpect.extend(matchers);

module.exports = { test, expect, fixtures, matchers, toMatchScreenshot, toMatchImageSnapshot };
