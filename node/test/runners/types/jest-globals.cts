// Compiled (not run): the matcher through the global expect of @types/jest.
/// <reference types="jest" />
import 'ovimar/jest';

test('types', () => {
  expect(new Uint8Array(8)).toMatchImageSnapshot({ maxDiffPixels: 0, threshold: 0.2, allowSizeChange: 'pad' });
  // @ts-expect-error maxDiffPixels is a number
  expect(new Uint8Array(8)).toMatchImageSnapshot({ maxDiffPixels: '0' });
});
