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
  /**
   * Write the composite image (snapshot | difference | received) as the -diff
   * file on a failure, side by side or stacked by diffDirection (default false).
   */
  composite?: boolean;

  // jest-image-snapshot's names, mapped onto the options above.
  /** maxDiffPixels (floored) with failureThresholdType 'pixel', maxDiffPixelRatio with 'percent'. */
  failureThreshold?: number;
  /** What failureThreshold counts: 'pixel' (the default) or 'percent' (a ratio, 0 to 1). */
  failureThresholdType?: 'pixel' | 'percent';
  /**
   * pixelmatch's threshold (0.01 when left out) and includeAA (false: anti-aliased
   * pixels ignored): threshold and antialiasing. `{}` gives jest-image-snapshot's verdicts.
   */
  customDiffConfig?: { threshold?: number; includeAA?: boolean };
  /** The received image's folder on a failure (default: customDiffDir's). */
  customReceivedDir?: string;
  /** The received image's suffix (default '-received'). */
  customReceivedPostfix?: string;
  /** Accepted for jest-image-snapshot's suites: the received image is always kept on a failure. */
  storeReceivedOnFailure?: boolean;
  /** allowSizeChange: 'pad' when true. */
  allowSizeMismatch?: boolean;
  /** The composite's layout: 'horizontal' (the default) or 'vertical'. */
  diffDirection?: 'horizontal' | 'vertical';
  /** onlyDiff: false writes the composite (composite: true); true, the default, the difference image only. */
  onlyDiff?: boolean;
  /** With -u, rewrite a snapshot that passes in other bytes too. */
  updatePassedSnapshot?: boolean;
  /** Only 'pixelmatch' ('ssim' is refused: use minSimilarity or minPerceptual). */
  comparisonMethod?: 'pixelmatch';
  /** Only 0 (ovimar does not blur). */
  blur?: 0;
  /** Only false (ovimar always runs the ovimar program). */
  runInProcess?: false;
  /** Only false (the message names the difference image's file). */
  dumpDiffToConsole?: false;
  /** Only false (the message names the difference image's file). */
  dumpInlineDiffToConsole?: false;
}

/** PNG, JPEG or BMP bytes, or the path of such a file. */
export type ImageSnapshotReceived = Uint8Array | string;

export interface ImageSnapshotResult {
  pass: boolean;
  message(): string;
}

/**
 * A toMatchImageSnapshot whose options start from defaults, as
 * jest-image-snapshot's configureToMatchImageSnapshot: a call's options
 * replace them, customDiffConfig merged key by key.
 */
export declare function configureToMatchImageSnapshot(
  defaults?: ImageSnapshotOptions,
): (this: any, received: unknown, options?: ImageSnapshotOptions) => ImageSnapshotResult;

/** The matcher; add it with expect.extend({ toMatchImageSnapshot }). */
export declare function toMatchImageSnapshot(
  this: any,
  received: unknown,
  options?: ImageSnapshotOptions,
): ImageSnapshotResult;
