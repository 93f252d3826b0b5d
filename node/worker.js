'use strict';
// The one thread that calls into libovimar (see index.js). It takes the
// requests from its port one at a time, in order, and answers each before it
// counts it as done.

const { workerData } = require('node:worker_threads');
const koffi = require('koffi');

const { library, port, done } = workerData;

let calls = null;
let fatal;
try {
  const lib = koffi.load(library);
  calls = {
    lastError: lib.func('const char *ovimar_last_error(void)'),
    similarity: lib.func('float ovimar_similarity(const uint8_t *a, const uint8_t *b)'),
    stats: lib.func('const char *ovimar_stats(const uint8_t *a, const uint8_t *b)'),
    diff: lib.func('int ovimar_diff(const uint8_t *a, const uint8_t *b, const uint8_t *out)'),
    perceptual: lib.func('float ovimar_perceptual(const uint8_t *a, const uint8_t *b)'),
  };
} catch (error) {
  fatal = `${library}: ${error.message}`;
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
      reply = run(op, args);
    } catch (error) {
      reply = { fatal: String(error && error.stack || error) };
    }
  }
  reply.id = id;
  port.postMessage(reply);
  Atomics.store(done, 0, id);
  Atomics.notify(done, 0);
});
