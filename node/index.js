'use strict';
// Node.js binding of libovimar.
//
// The library keeps process-wide state (its last-error and statistics
// texts), so its calls must never overlap. Every call, synchronous or not,
// is therefore run by one worker thread that owns the library and takes
// requests from one message port, one at a time, in the order they were
// posted. A Promise call posts its request and returns; a synchronous call
// posts its request and blocks until the worker has finished it, which
// means that every request posted before it has finished too. The main
// thread itself never calls into the library. Copies of the package in
// other threads of the process exclude this one through a lock (worker.js).

const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');
const { Worker, MessageChannel, receiveMessageOnPort } = require('node:worker_threads');
const koffi = require('koffi');
const { version } = require('./package.json');

const SONAME = 'libovimar.so.1';
const LIBRARY_VARIABLE = 'OVIMAR_LIBRARY';
const BUNDLED = path.join(__dirname, 'native', SONAME);

/**
 * A comparison failed; the message is the library's own. A call the binding
 * refused before the library saw it has a code: ERR_OVIMAR_OUTPUT_IS_INPUT
 * (diff's output is one of its inputs) or ERR_OVIMAR_MAX_PIXELS (an image
 * over maxPixels, or one whose size its header does not give).
 */
class OvimarError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'OvimarError';
    if (code !== undefined) this.code = code;
  }
}

// OVIMAR_LIBRARY, when set, is the only place looked at: a library asked for
// by name is never silently replaced by another one.
function findLibrary() {
  const configured = process.env[LIBRARY_VARIABLE];
  const candidates = configured
    ? [[configured, `${LIBRARY_VARIABLE}=${configured}`]]
    : [[BUNDLED, `the copy bundled in the package (${BUNDLED})`],
      [SONAME, `the system loader (${SONAME})`]];
  const tried = configured ? [] : [`${LIBRARY_VARIABLE}: not set`];
  for (const [file, label] of candidates) {
    if (file !== SONAME && !fs.existsSync(file)) {
      tried.push(`${label}: no such file`);
      continue;
    }
    try {
      koffi.load(file);
      return file;
    } catch (error) {
      tried.push(`${label}: ${error.message}`);
    }
  }
  const error = new Error(`libovimar not found; tried:\n  ${tried.join('\n  ')}\n` +
    `Set ${LIBRARY_VARIABLE} to the path of ${SONAME}.`);
  error.code = 'OVIMAR_LIBRARY_NOT_FOUND';
  error.tried = tried;
  throw error;
}

const libraryPath = findLibrary();

// ---- paths ------------------------------------------------------------------
// The library takes NUL-terminated byte strings. Strings are encoded as UTF-8
// (as node:fs does), Buffers and Uint8Arrays are taken as they are, file: URLs
// become their paths. A NUL byte inside a path would silently cut it short
// and name another file, so it is refused, as node:fs refuses it.
function toPath(value, name) {
  let bytes;
  if (typeof value === 'string') {
    bytes = Buffer.from(value, 'utf8');
  } else if (value instanceof Uint8Array) {
    bytes = value;
  } else if (value instanceof URL || (value !== null && typeof value === 'object' && typeof value.href === 'string')) {
    // fileURLToPath refuses URLs of other schemes with a TypeError.
    bytes = Buffer.from(fileURLToPath(value instanceof URL ? value : value.href), 'utf8');
  } else {
    const got = value === null ? 'null' : typeof value;
    throw new TypeError(`The "${name}" argument must be a string, Buffer or file: URL; received ${got}`);
  }
  if (bytes.includes(0)) {
    throw new TypeError(`The "${name}" argument must not contain NUL bytes`);
  }
  const terminated = new Uint8Array(bytes.length + 1);
  terminated.set(bytes);
  return terminated;
}

// ---- the worker and its queue -------------------------------------------------
let port = null;
// done[0] is the id of the last request the worker has finished. Ids grow by
// one per request and wrap around as 32-bit integers (as done[0] does), so
// "request id and all before it are over" is (id - done[0]) | 0 <= 0.
let done = null;
let posted = 0;
const waiting = new Map(); // id -> { resolve, reject } of a Promise call

function startWorker() {
  const channel = new MessageChannel();
  done = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(path.join(__dirname, 'worker.js'), {
    workerData: { library: libraryPath, port: channel.port2, done },
    transferList: [channel.port2],
  });
  // An idle worker never keeps the process alive; pending Promise calls do,
  // through the port (see settle and callAsync).
  worker.unref();
  worker.on('error', (error) => {
    broken = error;
    failAll(error);
  });
  port = channel.port1;
  port.on('message', settle);
  port.unref();
}

let broken = null; // the error that ended the worker, if one did

function post(op, args, maxPixels) {
  if (broken !== null) throw broken;
  if (port === null) startWorker();
  posted = (posted + 1) | 0;
  const id = posted;
  port.postMessage({ id, op, args, maxPixels });
  return id;
}

function outcome(reply) {
  if (reply.refused !== undefined) throw new OvimarError(reply.refused.message, reply.refused.code);
  if (reply.failure !== undefined) throw new OvimarError(reply.failure);
  if (reply.fatal !== undefined) throw new Error(reply.fatal);
  return reply.value;
}

function settle(reply) {
  const call = waiting.get(reply.id);
  if (call === undefined) return;
  waiting.delete(reply.id);
  if (waiting.size === 0) port.unref();
  try {
    call.resolve(outcome(reply));
  } catch (error) {
    call.reject(error);
  }
}

function failAll(error) {
  for (const call of waiting.values()) call.reject(error);
  waiting.clear();
}

// Arguments are converted inside the executor, so a bad one rejects the
// Promise instead of throwing.
function callAsync(op, makeArgs, options) {
  return new Promise((resolve, reject) => {
    const args = makeArgs();
    const id = post(op, args, maxPixelsOf(options));
    waiting.set(id, { resolve, reject });
    port.ref();
  });
}

function callSync(op, args, options) {
  const id = post(op, args, maxPixelsOf(options));
  for (;;) {
    // Replies arrive in request order: those of earlier Promise calls are
    // settled on the way (their callbacks run after this call returns).
    const received = receiveMessageOnPort(port);
    if (received !== undefined) {
      if (received.message.id === id) return outcome(received.message);
      settle(received.message);
      continue;
    }
    const finished = Atomics.load(done, 0);
    // The worker posts a reply before it counts the request as done, so
    // once the count has reached id the reply is in the port.
    if (((id - finished) | 0) > 0) Atomics.wait(done, 0, finished);
  }
}

// ---- the calls ----------------------------------------------------------------
function pair(a, b) {
  return [toPath(a, 'a'), toPath(b, 'b')];
}

// The options of every call: { maxPixels } refuses, before decoding, an
// image whose header declares more pixels than that (or whose header gives
// no size); 0 or leaving it out sets no limit, as the library has none.
// Returns the limit as a BigInt, or null.
function maxPixelsOf(options) {
  if (options === undefined || options === null) return null;
  if (typeof options !== 'object') {
    throw new TypeError(`The "options" argument must be an object; received ${typeof options}`);
  }
  const value = options.maxPixels;
  if (value === undefined || value === null) return null;
  const valid = typeof value === 'bigint' ? value >= 0n : Number.isSafeInteger(value) && value >= 0;
  if (!valid) {
    throw new RangeError(`The "maxPixels" option must be a whole number of pixels (0: no limit); received ${String(value)}`);
  }
  const limit = BigInt(value);
  return limit === 0n ? null : limit;
}

function similarity(a, b, options) { return callSync('similarity', pair(a, b), options); }
function stats(a, b, options) { return callSync('stats', pair(a, b), options); }
function diff(a, b, out, options) { callSync('diff', [...pair(a, b), toPath(out, 'out')], options); }
function perceptual(a, b, options) { return callSync('perceptual', pair(a, b), options); }

const promises = Object.freeze({
  similarity: (a, b, options) => callAsync('similarity', () => pair(a, b), options),
  stats: (a, b, options) => callAsync('stats', () => pair(a, b), options),
  diff: (a, b, out, options) => callAsync('diff', () => [...pair(a, b), toPath(out, 'out')], options),
  perceptual: (a, b, options) => callAsync('perceptual', () => pair(a, b), options),
});

module.exports = {
  similarity,
  stats,
  diff,
  perceptual,
  promises,
  OvimarError,
  libraryPath,
  version,
};
