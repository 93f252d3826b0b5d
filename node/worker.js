'use strict';
// The one thread that calls into libovimar (see index.js). It takes the
// requests from its port one at a time, in order, and answers each before it
// counts it as done.

const fs = require('node:fs');
const path = require('node:path');
const { workerData } = require('node:worker_threads');
const koffi = require('koffi');

const { library, port, done } = workerData;

let calls = null;
let fatal;
try {
  const lib = koffi.load(library);
  const libc = koffi.load('libc.so.6');
  calls = {
    flock: libc.func('int flock(int fd, int operation)'),
    lastError: lib.func('const char *ovimar_last_error(void)'),
    similarity: lib.func('float ovimar_similarity(const uint8_t *a, const uint8_t *b)'),
    stats: lib.func('const char *ovimar_stats(const uint8_t *a, const uint8_t *b)'),
    diff: lib.func('int ovimar_diff(const uint8_t *a, const uint8_t *b, const uint8_t *out)'),
    perceptual: lib.func('float ovimar_perceptual(const uint8_t *a, const uint8_t *b)'),
  };
} catch (error) {
  fatal = `${library}: ${error.message}`;
}

// Other copies of this package in the process (one in each worker thread
// that loads it, or two versions in node_modules) have workers of their own,
// and they all share the library. So each call also holds an exclusive flock
// on /proc/self/stat: one file per process, opened separately by each
// worker, and flock locks of separate opens exclude one another. Other
// processes have files of their own and are never held up.
const LOCK_EX = 2;
const LOCK_UN = 8;
let lockFd = -1;
try {
  lockFd = fs.openSync('/proc/self/stat', 'r');
} catch {
  // Without /proc, each copy still serialises its own calls.
}

function exclusive(action) {
  if (lockFd < 0) return action();
  while (calls.flock(lockFd, LOCK_EX) !== 0) {
    if (koffi.errno() !== 4 /* EINTR */) throw new Error(`flock failed: errno ${koffi.errno()}`);
  }
  try {
    return action();
  } finally {
    calls.flock(lockFd, LOCK_UN);
  }
}

// ---- the binding's own checks, before the library is called ---------------
// Both are the command-line host's rules: an output that is one of the
// inputs is refused (the library would replace it), and with maxPixels an
// image whose header declares more pixels than that is refused before it is
// decoded, as is one whose header cannot be read. The library exports no
// header reader, so the sizes are read here, field by field as stb_image's
// info functions read them.

// The path's bytes for node:fs: the request's NUL-terminated copy, without
// its NUL.
function fsPath(bytes) {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length - 1);
}

function shown(bytes) {
  return `'${fsPath(bytes).toString('utf8')}'`;
}

// An absolute path with the links of its existing part resolved.
function resolvedPath(bytes) {
  let rest = [];
  let at = path.resolve(fsPath(bytes).toString('latin1'));
  for (;;) {
    try {
      const real = fs.realpathSync(Buffer.from(at, 'latin1'), { encoding: 'buffer' }).toString('latin1');
      return path.join(real, ...rest);
    } catch {
      const parent = path.dirname(at);
      if (parent === at) return path.join(at, ...rest);
      rest = [path.basename(at), ...rest];
      at = parent;
    }
  }
}

function sameFile(a, b) {
  let sa, sb;
  try {
    sa = fs.statSync(fsPath(a), { bigint: true });
    sb = fs.statSync(fsPath(b), { bigint: true });
  } catch {
    return resolvedPath(a) === resolvedPath(b);
  }
  return sa.dev === sb.dev && sa.ino === sb.ino;
}

// Reads length bytes at offset (fewer at the end of the file).
function readAt(fd, offset, length) {
  const buf = Buffer.alloc(length);
  let got = 0;
  while (got < length) {
    const n = fs.readSync(fd, buf, got, length - got, offset + got);
    if (n === 0) break;
    got += n;
  }
  return buf.subarray(0, got);
}

const JPEG_SKIPPED = new Set([0xc4, 0xdb, 0xdd, 0xfe]);  // DHT, DQT, DRI, COM

// The markers before the frame header, as stb reads them: bytes other than
// 0xff between segments are skipped, and so are fill bytes.
function jpegSize(fd) {
  let window = Buffer.alloc(0);
  let windowAt = 0;
  const byteAt = (at) => {
    if (at < windowAt || at >= windowAt + window.length) {
      window = readAt(fd, at, 65536);
      windowAt = at;
    }
    return at - windowAt < window.length ? window[at - windowAt] : -1;
  };
  let at = 2;
  for (;;) {
    const first = byteAt(at);
    if (first < 0) return null;
    if (first !== 0xff) { at += 1; continue; }
    const marker = byteAt(at + 1);
    if (marker < 0) return null;
    if (marker === 0xff) { at += 1; continue; }
    at += 2;
    const body = readAt(fd, at, 7);
    if (body.length < 2) return null;
    const length = body.readUInt16BE(0);
    if (marker === 0xc0 || marker === 0xc1 || marker === 0xc2) {
      if (body.length < 7 || length < 11 || body[2] !== 8) return null;
      const height = body.readUInt16BE(3);
      const width = body.readUInt16BE(5);
      return width && height ? [width, height] : null;
    }
    if (!JPEG_SKIPPED.has(marker) && !(marker >= 0xe0 && marker <= 0xef)) return null;
    if (length < 2) return null;
    at += length;
  }
}

function pnmSize(h) {
  let i = 2;
  const space = (c) => c === 0x20 || (c >= 0x09 && c <= 0x0d);
  const skip = () => {
    for (;;) {
      while (i < h.length && space(h[i])) i++;
      if (i >= h.length || h[i] !== 0x23) return;  // '#' starts a comment
      while (i < h.length && h[i] !== 0x0a && h[i] !== 0x0d) i++;
    }
  };
  const integer = () => {
    let v = 0;
    while (i < h.length && h[i] >= 0x30 && h[i] <= 0x39) {
      v = v * 10 + (h[i++] - 0x30);
      if (v > 2147483647) return 0;
    }
    return v;
  };
  skip();
  const width = integer();
  skip();
  const height = integer();
  skip();
  return width && height && integer() <= 65535 ? [width, height] : null;
}

function hdrSize(h) {
  const lines = h.toString('latin1').split('\n');
  if (lines[0] !== '#?RADIANCE' && lines[0] !== '#?RGBE') return null;
  let k = 1;
  let valid = false;
  for (; k < lines.length - 1 && lines[k] !== ''; k++) valid = valid || lines[k] === 'FORMAT=32-bit_rle_rgbe';
  const size = k < lines.length - 1 && /^-Y (-?\d+) *\+X (-?\d+)/.exec(lines[k + 1]);
  return valid && size ? [Math.abs(Number(size[2])), Math.abs(Number(size[1]))] : null;
}

function tgaSize(h) {
  if (h.length < 17 || h[1] > 1) return null;  // (stb does not need the last byte)
  const type = h[2];
  const bpp = h[16];
  if (h[1] === 1) {
    if ((type !== 1 && type !== 9) || ![8, 15, 16, 24, 32].includes(h[7]) || (bpp !== 8 && bpp !== 16)) return null;
  } else if (![2, 3, 10, 11].includes(type) || ![8, 15, 16, 24, 32].includes(bpp)) {
    return null;
  }
  const width = h.readUInt16LE(12);
  const height = h.readUInt16LE(14);
  return width && height ? [width, height] : null;
}

// [width, height] as declared (magnitudes), or null when the header cannot
// be read. The formats are tried in stb_image's order, TGA (which has no
// signature) last.
function declaredSize(fd) {
  const h = readAt(fd, 0, 4096);
  const tag = (text, at = 0) => h.length >= at + text.length && h.toString('latin1', at, at + text.length) === text;
  if (h.length >= 3 && h[0] === 0xff && h[1] === 0xd8) return jpegSize(fd);
  if (tag('\x89PNG\r\n\x1a\n')) {
    if (h.length < 24 || !tag('IHDR', 12) || h.readUInt32BE(8) !== 13) return null;
    const width = h.readUInt32BE(16);
    const height = h.readUInt32BE(20);
    return width && height && width <= 1 << 24 && height <= 1 << 24 ? [width, height] : null;
  }
  if (tag('GIF87a') || tag('GIF89a')) return h.length >= 10 ? [h.readUInt16LE(6), h.readUInt16LE(8)] : null;
  if (tag('BM')) {
    if (h.length < 26) return null;
    const size = h.readUInt32LE(14);
    if (size === 12) return [h.readUInt16LE(18), h.readUInt16LE(20)];
    if (![40, 56, 108, 124].includes(size)) return null;
    return [Math.abs(h.readInt32LE(18)), Math.abs(h.readInt32LE(22))];
  }
  if (tag('8BPS')) {
    if (h.length < 26 || h.readUInt16BE(4) !== 1 || h.readUInt16BE(12) > 16) return null;
    const depth = h.readUInt16BE(22);
    if ((depth !== 8 && depth !== 16) || h.readUInt16BE(24) !== 3) return null;
    return [Math.abs(h.readInt32BE(18)), Math.abs(h.readInt32BE(14))];
  }
  if (tag('\x53\x80\xf6\x34')) {
    if (h.length < 97) return null;
    const width = h.readUInt16BE(92);
    const height = h.readUInt16BE(94);
    return width === 0 || Math.floor((1 << 28) / width) >= height ? [width, height] : null;
  }
  if (tag('P5') || tag('P6')) return pnmSize(h);
  if (tag('#?')) return hdrSize(h);
  return tgaSize(h);
}

// A refusal, or undefined when the request may go to the library.
function refusal(op, args, maxPixels) {
  if (op === 'diff') {
    for (const input of [args[0], args[1]]) {
      if (sameFile(args[2], input)) {
        return { message: `refusing to write the difference image to ${shown(args[2])}: it is the input ${shown(input)}`,
          code: 'ERR_OVIMAR_OUTPUT_IS_INPUT' };
      }
    }
  }
  if (maxPixels === null) return undefined;
  for (const input of [args[0], args[1]]) {
    let size = null;
    let fd = -1;
    try {
      fd = fs.openSync(fsPath(input), fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
      if (fs.fstatSync(fd).isFile()) size = declaredSize(fd);
    } catch {
      // The library says why it cannot read the file.
      continue;
    } finally {
      if (fd >= 0) fs.closeSync(fd);
    }
    if (size === null) {
      return { message: `refusing ${shown(input)} under maxPixels: its size cannot be read from its header`,
        code: 'ERR_OVIMAR_MAX_PIXELS' };
    }
    const pixels = BigInt(size[0]) * BigInt(size[1]);
    if (pixels > maxPixels) {
      return { message: `refusing ${shown(input)}: it declares ${size[0]}x${size[1]} = ${pixels} pixels, ` +
        `more than maxPixels ${maxPixels}`, code: 'ERR_OVIMAR_MAX_PIXELS' };
    }
  }
  return undefined;
}

// Each call reads the last-error text right after the failing call, before
// any other request can touch it. ovimar_perceptual leaves that text as it
// was on success, so it is read only when a result says the call failed.
function run(op, args) {
  switch (op) {
    case 'similarity':
    case 'perceptual': {
      const result = calls[op](args[0], args[1]);
      return result < 0 ? { failure: calls.lastError() } : { value: result };
    }
    case 'stats': {
      const text = calls.stats(args[0], args[1]);
      return text === null ? { failure: calls.lastError() } : { value: JSON.parse(text) };
    }
    case 'diff':
      return calls.diff(args[0], args[1], args[2]) ? { value: undefined } : { failure: calls.lastError() };
    default:
      return { fatal: `unknown request ${op}` };
  }
}

port.on('message', ({ id, op, args, maxPixels }) => {
  let reply;
  if (calls === null) {
    reply = { fatal };
  } else {
    try {
      const refused = refusal(op, args, maxPixels ?? null);
      reply = refused ? { refused } : exclusive(() => run(op, args));
    } catch (error) {
      reply = { fatal: String(error && error.stack || error) };
    }
  }
  reply.id = id;
  port.postMessage(reply);
  Atomics.store(done, 0, id);
  Atomics.notify(done, 0);
});
