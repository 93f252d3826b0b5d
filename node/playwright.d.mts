// Type declarations of ovimar/playwright (ES module): a test with the snapshot fixture,
// an expect with toMatchScreenshot and toMatchImageSnapshot, and both parts
// for a project's own test.extend and expect.extend.
import type { Locator, Page, PageScreenshotOptions, TestType, PlaywrightTestArgs, PlaywrightTestOptions,
  PlaywrightWorkerArgs, PlaywrightWorkerOptions, Expect, ExpectMatcherState, Fixtures, MatcherReturnType } from '@playwright/test';
import type { ImageSnapshotMask } from './matchers.js';

/** The gates and pixel rule of `ovimar compare` (as for ovimar/matchers). */
export interface SnapshotRuleOptions {
  /** YIQ colour distance, 0 to 1, above which two pixels differ (--threshold); exact without it. */
  threshold?: number;
  /** Only with threshold: leave out ('ignore', the default) or count anti-aliased pixels. */
  antialiasing?: 'ignore' | 'count';
  /** Fail when more than N pixels differ (--max-diff-pixels). */
  maxDiffPixels?: number;
  /** Fail when differing pixels / total pixels exceeds R, 0 to 1 (--max-diff-ratio). */
  maxDiffPixelRatio?: number;
  /** Fail when the similarity is below P, 0 to 100 (--min-similarity). */
  minSimilarity?: number;
  /** Fail when the perceptual similarity is below P, 0 to 100 (--min-perceptual). */
  minPerceptual?: number;
  /** Compare images of different sizes: true or 'resize', or 'pad' (--allow-size-change). */
  allowSizeChange?: boolean | 'resize' | 'pad';
  /** Rectangles left out of maxDiffPixels and maxDiffPixelRatio (--mask). */
  masks?: readonly ImageSnapshotMask[];
  /** Refuse an image whose header declares more than N pixels (--max-pixels). */
  maxPixels?: number;
}

/** The screenshot's options, as page.screenshot and toHaveScreenshot take them. */
export interface ScreenshotSnapshotOptions extends SnapshotRuleOptions {
  /** 'disabled' (the default) stops CSS animations and transitions. */
  animations?: 'disabled' | 'allow';
  /** 'hide' (the default) hides the text caret. */
  caret?: 'hide' | 'initial';
  clip?: PageScreenshotOptions['clip'];
  fullPage?: boolean;
  /** Locators painted over with maskColor before the screenshot. */
  mask?: Locator[];
  maskColor?: string;
  omitBackground?: boolean;
  /** 'css' (the default) or 'device'. */
  scale?: 'css' | 'device';
  style?: string;
  /** How long to wait for two screenshots in a row to be the same; the expect timeout by default. */
  timeout?: number;
}

export interface ImageSnapshotBufferOptions extends SnapshotRuleOptions {
  /** The snapshot's name, when no name argument is given. */
  customSnapshotIdentifier?: string;
}

type SnapshotName = string | readonly string[];

/**
 * The matchers as expect.extend takes them; the expect of this module has
 * them as `await expect(pageOrLocator).toMatchScreenshot(name?, options?)`
 * and `expect(bytes).toMatchImageSnapshot(name?, options?)`.
 */
export type OvimarPlaywrightMatchers = {
  /** Takes stable screenshots of a Page or a Locator and compares them with the baseline (ovimar). */
  toMatchScreenshot: (this: ExpectMatcherState, received: Page | Locator,
    nameOrOptions?: SnapshotName | ScreenshotSnapshotOptions, options?: ScreenshotSnapshotOptions) => Promise<MatcherReturnType>;
  /** Compares PNG, JPEG or BMP bytes (or a file) with the baseline at testInfo.snapshotPath (ovimar). */
  toMatchImageSnapshot: (this: ExpectMatcherState, received: Uint8Array | string,
    nameOrOptions?: SnapshotName | ImageSnapshotBufferOptions, options?: ImageSnapshotBufferOptions) => MatcherReturnType;
};

/** The snapshot fixture, for test.extend(fixtures). */
export interface OvimarFixtures {
  ovimarSnapshots: { missing: string[] };
}

export declare const fixtures: Fixtures<OvimarFixtures, {}, PlaywrightTestArgs & PlaywrightTestOptions,
  PlaywrightWorkerArgs & PlaywrightWorkerOptions>;

/** The matchers, for expect.extend(matchers). */
export declare const matchers: OvimarPlaywrightMatchers;
export declare const toMatchScreenshot: OvimarPlaywrightMatchers['toMatchScreenshot'];
export declare const toMatchImageSnapshot: OvimarPlaywrightMatchers['toMatchImageSnapshot'];

export declare const test: TestType<PlaywrightTestArgs & PlaywrightTestOptions & OvimarFixtures,
  PlaywrightWorkerArgs & PlaywrightWorkerOptions>;
export declare const expect: Expect<OvimarPlaywrightMatchers>;
