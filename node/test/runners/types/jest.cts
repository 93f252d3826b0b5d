// Compiled (not run) by runners.test.js in a project whose node_modules
// hold jest and ovimar: the matcher as a Jest user writes it, through
// @jest/globals (the expect package's Matchers).
import { expect, test } from '@jest/globals';
import 'ovimar/jest';
import type { ImageSnapshotOptions } from 'ovimar/jest';
import { configureToMatchImageSnapshot } from 'ovimar/jest';

const png = new Uint8Array(8);
const options: ImageSnapshotOptions = { maxDiffPixelRatio: 0.01, allowSizeChange: true };

test('types', () => {
  expect(png).toMatchImageSnapshot();
  expect('shot.png').toMatchImageSnapshot(options);
  expect(png).toMatchImageSnapshot({
    maxDiffPixels: 10,
    minSimilarity: 99.5,
    minPerceptual: 90,
    maxPixels: 4096 * 4096,
    threshold: 0.1,
    antialiasing: 'count',
    masks: [{ x: 0, y: 0, width: 100, height: 20 }],
    customSnapshotsDir: 'snapshots',
    customDiffDir: 'diffs',
    customSnapshotIdentifier: ({ defaultIdentifier, counter, testPath, currentTestName }) =>
      `${defaultIdentifier}-${counter}-${testPath.length}-${currentTestName}`,
  });
  // jest-image-snapshot's names, and a configured matcher.
  expect(png).toMatchImageSnapshot({ failureThreshold: 0.01, failureThresholdType: 'percent', customDiffConfig: {} });
  expect(png).toMatchImageSnapshot({ customDiffConfig: { threshold: 0.1, includeAA: true }, allowSizeMismatch: true,
    diffDirection: 'vertical', onlyDiff: false, customReceivedDir: 'received', storeReceivedOnFailure: true });
  expect.extend({ toMatchImageSnapshot: configureToMatchImageSnapshot({ failureThreshold: 5, composite: true }) });
  // @ts-expect-error ssim is refused
  expect(png).toMatchImageSnapshot({ comparisonMethod: 'ssim' });
  // @ts-expect-error failureThresholdType is 'pixel' or 'percent'
  expect(png).toMatchImageSnapshot({ failureThresholdType: 'ratio' });
  // @ts-expect-error a mask is an object, not an array
  expect(png).toMatchImageSnapshot({ masks: [[0, 0, 10, 10]] });
  expect(png).toMatchImageSnapshot({ allowSizeChange: 'pad' });
  // @ts-expect-error allowSizeChange is a boolean, 'resize' or 'pad'
  expect(png).toMatchImageSnapshot({ allowSizeChange: 'yes' });
  // @ts-expect-error threshold is a number
  expect(png).toMatchImageSnapshot({ threshold: '0.1' });
});
