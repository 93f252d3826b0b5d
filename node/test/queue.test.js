'use strict';
// The library must never see two calls at once, and calls run in the order
// they were made. These tests make the order visible through the file
// system: a difference image written by one call and read by the next.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const ovimar = require('ovimar');
const { before, after, scratch, missing } = require('./helpers.js');

// The two difference images the tests alternate between: all grey
// (before against itself) and with red marks (before against after).
function references(dir) {
  const ref = { before: path.join(dir, 'ref-grey.png'), after: path.join(dir, 'ref-red.png') };
  ovimar.diff(before, before, ref.before);
  ovimar.diff(before, after, ref.after);
  assert.equal(ovimar.stats(ref.before, ref.after).identical, false);
  return ref;
}

const source = { before, after };

test('Promise calls run one at a time, in the order they were made', async (t) => {
  const dir = scratch(t);
  const ref = references(dir);
  const out = path.join(dir, 'out.png');
  // Every step overwrites out and then reads it: a read that ran before its
  // write, after the next write, or during a write would see the other image.
  const reads = [];
  for (let i = 0; i < 40; i++) {
    const which = i % 3 === 0 ? 'before' : 'after';
    ovimar.promises.diff(before, source[which], out);
    reads.push(ovimar.promises.stats(out, ref[which]).then((s) => [i, s.identical]));
  }
  for (const [i, identical] of await Promise.all(reads)) assert.equal(identical, true, `step ${i}`);
});

test('a synchronous call waits for the Promise calls made before it', async (t) => {
  const dir = scratch(t);
  const ref = references(dir);
  const outs = Array.from({ length: 12 }, (_, i) => path.join(dir, `out-${i}.png`));
  const settled = [];
  const pending = outs.map((out, i) => ovimar.promises.diff(before, after, out).then(() => settled.push(i)));
  // None of these files exists before its Promise call has run.
  assert.deepEqual(ovimar.stats(outs[outs.length - 1], ref.after).identical, true);
  assert.deepEqual(outs.filter((out) => !fs.existsSync(out)), []);
  assert.deepEqual(settled, []); // settled, but their callbacks run after this turn
  await Promise.all(pending);
  assert.deepEqual(settled, outs.map((_, i) => i));
});

test('mixed synchronous and Promise calls keep their order', async (t) => {
  const dir = scratch(t);
  const ref = references(dir);
  const out = path.join(dir, 'out.png');
  const reads = [];
  // All four pairings of (write, read) x (sync, Promise), several rounds.
  for (let i = 0; i < 24; i++) {
    const which = i % 2 ? 'after' : 'before';
    const writeSync = (i >> 1) % 2 === 0;
    const readSync = (i >> 2) % 2 === 0;
    if (writeSync) ovimar.diff(before, source[which], out);
    else ovimar.promises.diff(before, source[which], out);
    if (readSync) reads.push([i, ovimar.stats(out, ref[which]).identical]);
    else reads.push(ovimar.promises.stats(out, ref[which]).then((s) => [i, s.identical]));
  }
  for (const [i, identical] of await Promise.all(reads)) assert.equal(identical, true, `step ${i}`);
});

test('each call gets its own message, whatever was queued around it', async () => {
  const calls = [];
  for (let i = 0; i < 10; i++) {
    const name = `/nonexistent/${i}.png`;
    if (i % 3 === 1) {
      try {
        ovimar.similarity(name, before);
        calls.push([i, 'no error']);
      } catch (error) {
        calls.push([i, error.message]);
      }
    } else {
      calls.push(ovimar.promises.perceptual(before, name).then(() => [i, 'no error'], (error) => [i, error.message]));
    }
    calls.push(ovimar.promises.similarity(before, after).then(() => [i, 'ok']));
  }
  const results = await Promise.all(calls);
  const expected = [];
  for (let i = 0; i < 10; i++) expected.push([i, missing(`/nonexistent/${i}.png`)], [i, 'ok']);
  assert.deepEqual(results, expected);
});

test('copies of the package in other threads never overlap their calls', async () => {
  // Every worker thread that loads the package has its own copy and its own
  // library worker; all of them share the one library. Each thread checks
  // that every failure it sees names its own file.
  const { Worker } = require('node:worker_threads');
  const code = `
    const { workerData, parentPort } = require('node:worker_threads');
    const ovimar = require(workerData.entry);
    const wrong = [];
    for (let i = 0; i < 300; i++) {
      const name = '/nonexistent/thread-' + workerData.thread + '-' + i + '.png';
      try { ovimar.similarity(name, name); wrong.push('no error'); } catch (e) {
        if (e.message !== "Failed to load '" + name + "': Unable to open file") wrong.push(e.message);
      }
    }
    parentPort.postMessage(wrong);`;
  const threads = Array.from({ length: 4 }, (_, i) => new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData: { entry: require.resolve('ovimar'), thread: i } });
    worker.once('message', resolve);
    worker.once('error', reject);
  }));
  for (const wrong of await Promise.all(threads)) assert.deepEqual(wrong.slice(0, 3), []);
});
