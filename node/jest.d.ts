// Type declarations of ovimar/jest: importing it adds toMatchImageSnapshot
// to Jest's matchers, for @jest/globals (the expect package) and for the
// global jest namespace of @types/jest.
import type { ImageSnapshotOptions } from './matchers';

export { toMatchImageSnapshot, configureToMatchImageSnapshot } from './matchers';
export type { ImageSnapshotOptions, ImageSnapshotMask, ImageSnapshotIdentifierContext } from './matchers';

declare module 'expect' {
  interface Matchers<R extends void | Promise<void>, T = unknown> {
    /** Compares the image with its baseline in __image_snapshots__ (ovimar). */
    toMatchImageSnapshot(options?: ImageSnapshotOptions): R;
  }
}

declare global {
  // eslint-disable-next-line @typescript-eslint/no-namespace
  namespace jest {
    interface Matchers<R, T = {}> {
      /** Compares the image with its baseline in __image_snapshots__ (ovimar). */
      toMatchImageSnapshot(options?: ImageSnapshotOptions): R;
    }
  }
}
