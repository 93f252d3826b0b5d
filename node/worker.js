'use strict';
// The one thread that calls into libovimar (see index.js). It takes the
// requests from its port one at a time, in order, and answers each before it
// counts it as done.

const fs = require('node:fs');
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

port.on('message', ({ id, op, args }) => {
  let reply;
  if (calls === null) {
    reply = { fatal };
  } else {
    try {
      reply = exclusive(() => run(op, args));
    } catch (error) {
      reply = { fatal: String(error && error.stack || error) };
    }
  }
  reply.id = id;
  port.postMessage(reply);
  Atomics.store(done, 0, id);
  Atomics.notify(done, 0);
});
