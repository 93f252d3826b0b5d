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

// Headers of each format declaring width x height, with next to no data
// behind them (as in tests/host_hardening_test.py, where the host's reader
// meets the same ones).
function pngChunk(kind, data) {
  const body = Buffer.concat([Buffer.from(kind, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  return Buffer.concat([length, body, Buffer.alloc(4)]);  // (no header reader checks the CRC)
}
const u16le = (v) => { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; };
const u16be = (v) => { const b = Buffer.alloc(2); b.writeUInt16BE(v); return b; };
const u32be = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
const i32le = (v) => { const b = Buffer.alloc(4); b.writeInt32LE(v); return b; };
const zeros = (n) => Buffer.alloc(n);
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : p)));
const forged = {
  png: (w, h) => bytes('\x89PNG\r\n\x1a\n', pngChunk('IHDR', bytes(u32be(w), u32be(h), '\x08\x00\x00\x00\x00')),
    pngChunk('IDAT', zeros(0))),
  bmp: (w, h) => bytes('BM', zeros(8), i32le(54), i32le(40), i32le(w), i32le(h), u16le(1), u16le(24), zeros(40)),
  gif: (w, h) => bytes('GIF89a', u16le(w), u16le(h), zeros(11)),
  jpg: (w, h) => bytes('\xff\xd8\xff\xe0', u16be(16), 'JFIF\0', zeros(9), '\xff\xc0', u16be(11), '\x08', u16be(h),
    u16be(w), '\x01\x01\x11\x00', zeros(8)),
  psd: (w, h) => bytes('8BPS', u16be(1), zeros(6), u16be(3), u32be(h), u32be(w), u16be(8), u16be(3), zeros(16)),
  pic: (w, h) => bytes('\x53\x80\xf6\x34', zeros(88), u16be(w), u16be(h), zeros(8), '\x00\x08\x00\xf0', zeros(16)),
  pnm: (w, h) => bytes(`P6\n# a comment\n${w} ${h}\n255\n`, zeros(16)),
  hdr: (w, h) => bytes(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${h} +X ${w}\n`, zeros(16)),
  tga: (w, h) => bytes('\x00\x00\x02', zeros(9), u16le(w), u16le(h), '\x18\x00'),
};
const LIMIT = 16384 * 16384;

test('diff refuses an output that is one of its inputs', async (t) => {
  const dir = scratch(t);
  const a = path.join(dir, 'a.png');
  const b = path.join(dir, 'b.png');
  fs.copyFileSync(before, a);
  fs.copyFileSync(after, b);
  fs.symlinkSync(a, path.join(dir, 'link.png'));
  fs.linkSync(b, path.join(dir, 'hard.png'));
  const original = [fs.readFileSync(a), fs.readFileSync(b)];
  const cases = [
    ['diff(a, b, a)', a, a],
    ['diff(a, b, b)', b, b],
    ['a ./ spelling', `${dir}/./a.png`, a],
    ['a ../ spelling', path.join(dir, '..', path.basename(dir), 'b.png'), b],
    ['a Buffer', Buffer.from(a), a],
    ['a file: URL', pathToFileURL(b), b],
    ['a symbolic link to it', path.join(dir, 'link.png'), a],
    ['a hard link to it', path.join(dir, 'hard.png'), b],
  ];
  for (const [mode, call] of modes) {
    for (const [name, out, which] of cases) {
      await assert.rejects(async () => call('diff', a, b, out), (error) => {
        assert.ok(error instanceof ovimar.OvimarError, `${mode} ${name}`);
        assert.equal(error.code, 'ERR_OVIMAR_OUTPUT_IS_INPUT');
        const shown = out instanceof URL ? which : out.toString();
        assert.equal(error.message, `refusing to write the difference image to '${shown}': it is the input '${which}'`);
        return true;
      }, `${mode} ${name}`);
      assert.deepEqual([fs.readFileSync(a), fs.readFileSync(b)], original, `${mode} ${name}`);
    }
    await call('diff', a, b, path.join(dir, `${mode}-d.png`));
  }
});

test('maxPixels on forged headers of each format', async (t) => {
  const dir = scratch(t);
  const garbage = path.join(dir, 'garbage.png');
  fs.writeFileSync(garbage, 'not an image at all');
  for (const [ext, header] of Object.entries(forged)) {
    for (const [where, w, h] of [['at', 16384, 16384], ['above', 16385, 16384]]) {
      const file = path.join(dir, `${where}.${ext}`);
      fs.writeFileSync(file, header(w, h));
      for (const [mode, call] of modes) {
        await assert.rejects(async () => call('stats', file, garbage, { maxPixels: LIMIT }), (error) => {
          assert.equal(error.code, 'ERR_OVIMAR_MAX_PIXELS');
          if (where === 'at') {
            // Let through: the garbage after it is what is refused.
            assert.equal(error.message, `refusing '${garbage}' under maxPixels: its size cannot be read from its header`);
          } else if (ext === 'pic') {
            // stb reads no PIC size over 2^28 pixels.
            assert.match(error.message, /under maxPixels/);
          } else {
            assert.equal(error.message, `refusing '${file}': it declares ${w}x${h} = ${w * h} pixels, ` +
              `more than maxPixels ${LIMIT}`);
          }
          return true;
        }, `${mode} ${ext} ${where}`);
      }
    }
  }
});

test('maxPixels on real images, and its values', async (t) => {
  const dir = scratch(t);
  // The sample (320 x 200), and the BMP and JPEG the library writes of it.
  const images = [before, path.join(dir, 'd.bmp'), path.join(dir, 'd.jpg')];
  ovimar.diff(before, after, images[1]);
  ovimar.diff(before, after, images[2]);
  for (const [mode, call] of modes) {
    for (const image of images) {
      assert.equal(await call('similarity', image, image, { maxPixels: 64000 }), 100, `${mode} ${image}`);
      assert.equal(await call('perceptual', image, image, { maxPixels: 64000n }), 100, `${mode} ${image}`);
      assert.equal(await call('similarity', image, image, { maxPixels: 0 }), 100, `${mode} ${image}`);
      await assert.rejects(async () => call('stats', image, image, { maxPixels: 63999 }),
        /declares 320x200 = 64000 pixels, more than maxPixels 63999/, `${mode} ${image}`);
    }
    // Off by default, as the library has no limit: its own message.
    const huge = path.join(dir, 'huge.tga');
    fs.writeFileSync(huge, forged.tga(65535, 65535));
    await assert.rejects(async () => call('stats', path.join(dir, 'missing.png'), huge),
      (error) => error.code === undefined && /^Failed to load/.test(error.message));
    await assert.rejects(async () => call('diff', huge, huge, path.join(dir, 'out.bmp'), { maxPixels: LIMIT }),
      { code: 'ERR_OVIMAR_MAX_PIXELS' });
    assert.equal(fs.existsSync(path.join(dir, 'out.bmp')), false);
    for (const bad of [-1, 1.5, '10', NaN, 2 ** 53, -1n]) {
      await assert.rejects(async () => call('similarity', before, before, { maxPixels: bad }), RangeError,
        `${mode} ${String(bad)}`);
    }
    await assert.rejects(async () => call('similarity', before, before, 5), TypeError);
  }
});
