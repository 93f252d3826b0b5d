// Compiled (not run): the matcher as a Vitest user writes it.
import { expect, test } from 'vitest';
import { configureToMatchImageSnapshot } from 'ovimar/vitest';

test('types', () => {
  expect(new Uint8Array(8)).toMatchImageSnapshot();
  expect('shot.png').toMatchImageSnapshot({ maxDiffPixels: 5, masks: [{ x: 1, y: 2, width: 3, height: 4 }] });
  expect('shot.png').toMatchImageSnapshot({ threshold: 0, antialiasing: 'ignore', allowSizeChange: 'resize' });
  expect('shot.png').toMatchImageSnapshot({ failureThreshold: 0.1, customDiffConfig: { threshold: 0.05 } });
  expect.extend({ toMatchImageSnapshot: configureToMatchImageSnapshot({ customDiffConfig: {} }) });
  // @ts-expect-error an unknown option
  expect('shot.png').toMatchImageSnapshot({ blurRadius: 1 });
  // @ts-expect-error allowSizeChange is a boolean, 'resize' or 'pad'
  expect('shot.png').toMatchImageSnapshot({ allowSizeChange: 'crop' });
});
