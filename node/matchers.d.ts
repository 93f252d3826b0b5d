// Type declarations of ovimar/matchers: the toMatchImageSnapshot matcher
// for expect.extend (Jest, Vitest, Playwright).

/** A rectangle whose pixels the pixel gates leave out. */
export interface ImageSnapshotMask {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the default identifier is made of, for customSnapshotIdentifier. */
export interface ImageSnapshotIdentifierContext {
  testPath: string;
  currentTestName: string;
  /** 1 for the test's first image snapshot, 2 for its second, ... */
  counter: number;
  /** `<kebab-case test file and full test name>-<counter>` */
  defaultIdentifier: string;
}

/**
 * The gates and pixel rule of `ovimar compare`, under JavaScript names.
 * Without a measuring gate any differing pixel fails (as maxDiffPixels: 0),
 * and a size change fails unless allowSizeChange. Without threshold two
 * pixels differ when a channel differs by 3 or more.
 */
export interface ImageSnapshotOptions {
  /**
   * Two pixels differ when their YIQ colour distance exceeds this, 0 to 1, on
   * pixelmatch's and Playwright's scale (0.1 is their default); 0 counts any
   * colour change (--threshold). Without it the exact rule applies.
   */
  threshold?: number;
  /**
   * Only with threshold: 'ignore' (the default) leaves out differing pixels
   * that are anti-aliasing in either image, 'count' counts them (--antialiasing).
   */
  antialiasing?: 'ignore' | 'count';
  /** Fail when more than N pixels differ (--max-diff-pixels). */
  maxDiffPixels?: number;
  /** Fail when differing pixels / total pixels exceeds R, 0 to 1 (--max-diff-ratio). */
  maxDiffPixelRatio?: number;
  /** Fail when the similarity is below P, 0 to 100 (--min-similarity). */
  minSimilarity?: number;
  /** Fail when the perceptual similarity is below P, 0 to 100 (--min-perceptual). */
  minPerceptual?: number;
  /**
   * Compare images of different sizes instead of failing: true (or 'resize')
   * resizes the received image to the snapshot's canvas; 'pad' compares on a
   * canvas of the larger width and height, the smaller image padded with
   * transparent pixels that count as differing (--allow-size-change[=pad]).
   */
  allowSizeChange?: boolean | 'resize' | 'pad';
  /** Rectangles left out of maxDiffPixels and maxDiffPixelRatio (--mask). */
  masks?: readonly ImageSnapshotMask[];
  /** Refuse an image whose header declares more than N pixels (--max-pixels). */
  maxPixels?: number;
  /** The baselines' folder (default: __image_snapshots__ beside the test file). */
  customSnapshotsDir?: string;
  /** The failure images' folder (default: __diff_output__ in the baselines' folder). */
  customDiffDir?: string;
  /** The snapshot's name, without -snap.png. */
  customSnapshotIdentifier?: string | ((context: ImageSnapshotIdentifierContext) => string);
}

/** PNG, JPEG or BMP bytes, or the path of such a file. */
export type ImageSnapshotReceived = Uint8Array | string;

export interface ImageSnapshotResult {
  pass: boolean;
  message(): string;
}

/** The matcher; add it with expect.extend({ toMatchImageSnapshot }). */
export declare function toMatchImageSnapshot(
  this: any,
  received: unknown,
  options?: ImageSnapshotOptions,
): ImageSnapshotResult;
