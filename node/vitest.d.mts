// Type declarations of ovimar/vitest: importing it adds toMatchImageSnapshot
// to Vitest's assertions.
import type { ImageSnapshotOptions } from './matchers.js';

export { toMatchImageSnapshot, configureToMatchImageSnapshot } from './matchers.js';
export type { ImageSnapshotOptions, ImageSnapshotMask, ImageSnapshotIdentifierContext } from './matchers.js';

declare module 'vitest' {
  interface Assertion<T = any> {
    /** Compares the image with its baseline in __image_snapshots__ (ovimar). */
    toMatchImageSnapshot(options?: ImageSnapshotOptions): void;
  }
}
