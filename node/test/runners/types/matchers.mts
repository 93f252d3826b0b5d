// Compiled (not run): the bare matcher given to expect.extend of Jest and
// of Playwright, whose extended expect takes its options from the matcher.
import { expect as jestExpect } from '@jest/globals';
import { expect as playwrightExpect, test } from '@playwright/test';
import { toMatchImageSnapshot, type ImageSnapshotResult } from 'ovimar/matchers';

jestExpect.extend({ toMatchImageSnapshot });

const expect = playwrightExpect.extend({ toMatchImageSnapshot });
test('types', () => {
  expect(new Uint8Array(8)).toMatchImageSnapshot({ maxDiffPixelRatio: 0.001 });
  expect(new Uint8Array(8)).toMatchImageSnapshot({ threshold: 0.1, antialiasing: 'count', allowSizeChange: 'pad' });
  // @ts-expect-error an unknown option
  expect(new Uint8Array(8)).toMatchImageSnapshot({ blurRadius: 1 });
  // @ts-expect-error antialiasing is 'ignore' or 'count'
  expect(new Uint8Array(8)).toMatchImageSnapshot({ threshold: 0.1, antialiasing: true });
});
const result: ImageSnapshotResult = { pass: true, message: () => '' };
void result;
