'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const test = require('node:test');

const ovimar = require('ovimar');
const { before, after, scratch, figures, missing } = require('./helpers.js');

// Each call both ways: synchronously and through the Promise version.
const modes = [
  ['sync', (name, ...args) => ovimar[name](...args)],
  ['promise', (name, ...args) => ovimar.promises[name](...args)],
];

test('figures of the sample screenshots, exactly', async () => {
  for (const [mode, call] of modes) {
    assert.equal(await call('similarity', before, after), figures.similarity, mode);
    assert.deepEqual(await call('stats', before, after), figures.stats, mode);
    assert.equal(await call('perceptual', before, after), figures.perceptual, mode);
    assert.deepEqual(await call('stats', before, before),
      { identical: true, similarity: 100, different_pixels: 0, total_pixels: 64000 }, mode);
  }
});

test('diff writes the format its output path names', async (t) => {
  const dir = scratch(t);
  const cases = [['d.bmp', 'BM'], ['d.PNG', '\x89PNG'], ['d.jpeg', '\xff\xd8\xff'], ['no-extension', '\x89PNG']];
  for (const [mode, call] of modes) {
    for (const [name, magic] of cases) {
      const out = path.join(dir, `${mode}-${name}`);
      assert.equal(await call('diff', before, after, out), undefined);
      assert.equal(fs.readFileSync(out).subarray(0, magic.length).toString('latin1'), magic, out);
    }
  }
});

test('paths as strings, Buffers, Uint8Arrays and file: URLs', async (t) => {
  const dir = scratch(t);
  const umlauts = path.join(dir, 'bild-\u00e4\u00f6\u00fc.png');
  fs.copyFileSync(before, umlauts);
  // A file name that is not UTF-8 can only be named by its bytes.
  const rawName = Buffer.concat([Buffer.from(dir + '/raw-'), Buffer.from([0xff, 0xfe]), Buffer.from('.png')]);
  fs.copyFileSync(before, rawName);
  const forms = [
    umlauts,
    Buffer.from(umlauts),
    new Uint8Array(Buffer.from(umlauts)),
    pathToFileURL(umlauts),
    { href: pathToFileURL(umlauts).href, protocol: 'file:' },
    rawName,
  ];
  for (const [mode, call] of modes) {
    for (const form of forms) {
      assert.equal(await call('similarity', form, before), 100, `${mode} ${form}`);
      assert.equal(await call('perceptual', before, form), 100, `${mode} ${form}`);
    }
    const out = pathToFileURL(path.join(dir, `${mode}-out.bmp`));
    await call('diff', Buffer.from(before), new URL(pathToFileURL(after).href), out);
    assert.ok(fs.existsSync(out), mode);
  }
});

test('failures raise OvimarError with the library\'s message', async (t) => {
  const dir = scratch(t);
  const gone = path.join(dir, 'missing.png');
  const notAnImage = path.join(dir, 'text.png');
  fs.writeFileSync(notAnImage, 'not an image\n');
  const cases = [
    ['similarity', [gone, before], missing(gone)],
    ['similarity', [before, gone], missing(gone)],
    ['stats', [before, notAnImage], `Failed to load '${notAnImage}': Image not of any known type, or corrupt`],
    ['perceptual', [gone, before], missing(gone)],
    ['diff', [before, after, ''], 'Null or empty output image path'],
    ['diff', [gone, after, path.join(dir, 'd.png')], missing(gone)],
    ['diff', [before, after, path.join(dir, 'no', 'd.png')], `Failed to write diff output file '${path.join(dir, 'no', 'd.png')}'`],
  ];
  for (const [mode, call] of modes) {
    for (const [name, args, message] of cases) {
      await assert.rejects(async () => call(name, ...args), (error) => {
        assert.ok(error instanceof ovimar.OvimarError, `${mode} ${name}: ${error}`);
        assert.ok(error instanceof Error);
        assert.equal(error.name, 'OvimarError');
        assert.equal(error.message, message, `${mode} ${name}`);
        return true;
      });
    }
  }
});

test('a successful perceptual call is not mistaken for the failure before it', async () => {
  // ovimar_perceptual leaves the last-error text as it was on success.
  for (const [mode, call] of modes) {
    await assert.rejects(async () => call('similarity', '/nonexistent/a.png', before), ovimar.OvimarError);
    assert.equal(await call('perceptual', before, after), figures.perceptual, mode);
  }
});

test('bad arguments are TypeErrors, and the Promise versions reject with them', async () => {
  const bad = [null, undefined, 42, {}, ['a.png'], `${before}\0.png`, Buffer.from('a\0b'),
    new URL('https://example.invalid/a.png')];
  for (const value of bad) {
    assert.throws(() => ovimar.similarity(value, before), TypeError, String(value));
    assert.throws(() => ovimar.diff(before, after, value), TypeError, String(value));
    const pending = ovimar.promises.stats(before, value);
    assert.ok(pending instanceof Promise);
    await assert.rejects(pending, TypeError, String(value));
  }
});

test('ES module and CommonJS entries share one API', async () => {
  const esm = await import('ovimar');
  for (const name of ['similarity', 'stats', 'diff', 'perceptual', 'promises', 'OvimarError', 'libraryPath', 'version']) {
    assert.equal(esm[name], ovimar[name], name);
    assert.equal(esm.default[name], ovimar[name], name);
  }
  assert.equal(ovimar.libraryPath, process.env.OVIMAR_LIBRARY || ovimar.libraryPath);
  if (process.env.OVIMAR_VERSION) assert.equal(ovimar.version, process.env.OVIMAR_VERSION);
  assert.equal(ovimar.version, require('../package.json').version);
});
