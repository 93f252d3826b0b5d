// Compiled (not run) by the node_types test: ovimar/matchers on its own,
// with no test runner's types installed (the runners' own checks are in
// test/runners/types).
import { toMatchImageSnapshot, type ImageSnapshotOptions, type ImageSnapshotResult } from 'ovimar/matchers';

const options: ImageSnapshotOptions = {
  maxDiffPixels: 0,
  threshold: 0.1,
  antialiasing: 'ignore',
  allowSizeChange: 'pad',
  masks: [{ x: 0, y: 0, width: 10, height: 10 }],
  customSnapshotIdentifier: ({ defaultIdentifier }) => defaultIdentifier,
};
const result: ImageSnapshotResult = toMatchImageSnapshot.call({}, new Uint8Array(8), options);
const pass: boolean = result.pass;

// @ts-expect-error masks are rectangles
const bad: ImageSnapshotOptions = { masks: [1, 2, 3, 4] };
// @ts-expect-error antialiasing is 'ignore' or 'count'
const badRule: ImageSnapshotOptions = { threshold: 0.1, antialiasing: 'off' };

void pass, bad, badRule;
