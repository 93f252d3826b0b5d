// The same check from an ES module, with a Jest-style assertion of a
// screenshot against its reference.
import assert from 'node:assert/strict';
import { promises as ovimar, OvimarError } from 'ovimar';

const [before, after] = process.argv.slice(2);
const similarity = await ovimar.similarity(before, after);
assert.ok(similarity >= 99 && similarity < 99.5, `similarity ${similarity}`);
assert.deepEqual(await ovimar.stats(before, before),
  { identical: true, similarity: 100, different_pixels: 0, total_pixels: 64000 });
await assert.rejects(ovimar.perceptual('/nonexistent.png', after), OvimarError);
