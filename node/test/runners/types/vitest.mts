// Compiled (not run): the matcher as a Vitest user writes it.
import { expect, test } from 'vitest';
import 'ovimar/vitest';

test('types', () => {
  expect(new Uint8Array(8)).toMatchImageSnapshot();
  expect('shot.png').toMatchImageSnapshot({ maxDiffPixels: 5, masks: [{ x: 1, y: 2, width: 3, height: 4 }] });
  expect('shot.png').toMatchImageSnapshot({ threshold: 0, antialiasing: 'ignore', allowSizeChange: 'resize' });
  // @ts-expect-error an unknown option (jest-image-snapshot's)
  expect('shot.png').toMatchImageSnapshot({ failureThreshold: 0.1 });
  // @ts-expect-error allowSizeChange is a boolean, 'resize' or 'pad'
  expect('shot.png').toMatchImageSnapshot({ allowSizeChange: 'crop' });
});
