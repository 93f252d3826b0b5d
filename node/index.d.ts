// Type declarations of the ovimar package (CommonJS entry; index.d.mts
// re-exports them for the ES module entry).

/**
 * A path to an image file: a string (encoded as UTF-8), the path's bytes
 * (a Buffer or Uint8Array), or a file: URL.
 */
export type ImagePath = string | Uint8Array | FileURL;

/** A file: URL, as a URL object (Node's URL and the DOM's both fit). */
export interface FileURL {
  readonly href: string;
  readonly protocol: string;
}

/** One pixel comparison, with the library's own field names. */
export interface Stats {
  /** Same size and equal decoded bytes. */
  identical: boolean;
  /** The similarity in percent, rounded to two decimals. */
  similarity: number;
  /** Canvas pixels whose largest channel difference is 3 or more. */
  different_pixels: number;
  /** The first image's width times its height. */
  total_pixels: number;
}

/**
 * A comparison failed; `message` is the library's own text. A call that the
 * binding refused before the library saw it has a `code`.
 */
export declare class OvimarError extends Error {
  name: 'OvimarError';
  /**
   * `ERR_OVIMAR_OUTPUT_IS_INPUT`: diff's output is one of its inputs (the same
   * file, or the same resolved path); `ERR_OVIMAR_MAX_PIXELS`: an image over
   * `maxPixels`, or one whose header gives no size while `maxPixels` is set.
   */
  code?: 'ERR_OVIMAR_OUTPUT_IS_INPUT' | 'ERR_OVIMAR_MAX_PIXELS';
}

/** Options of every call. */
export interface CallOptions {
  /**
   * Refuse, before decoding, an image whose header declares more than this
   * many pixels, or whose header gives no size. 0 or absent: no limit (the
   * library has none of its own).
   */
  maxPixels?: number | bigint;
}

/** Pixel similarity in percent (0 to 100) on the first image's canvas. */
export declare function similarity(a: ImagePath, b: ImagePath, options?: CallOptions): number;
/** The same comparison as an object. */
export declare function stats(a: ImagePath, b: ImagePath, options?: CallOptions): Stats;
/**
 * Writes the difference image to `out` (.jpg/.jpeg: JPEG, .bmp: BMP, anything
 * else: PNG). An `out` that is one of the inputs is refused.
 */
export declare function diff(a: ImagePath, b: ImagePath, out: ImagePath, options?: CallOptions): void;
/** Perceptual similarity in percent from 64-bit DCT hashes (steps of 100/64). */
export declare function perceptual(a: ImagePath, b: ImagePath, options?: CallOptions): number;

/**
 * The same calls, run off the event loop. All calls of the package run one
 * at a time in the order they were made; a synchronous call made while
 * these are pending waits for them.
 */
export declare const promises: {
  readonly similarity: (a: ImagePath, b: ImagePath, options?: CallOptions) => Promise<number>;
  readonly stats: (a: ImagePath, b: ImagePath, options?: CallOptions) => Promise<Stats>;
  readonly diff: (a: ImagePath, b: ImagePath, out: ImagePath, options?: CallOptions) => Promise<void>;
  readonly perceptual: (a: ImagePath, b: ImagePath, options?: CallOptions) => Promise<number>;
};

/** The library file in use (OVIMAR_LIBRARY, the bundled copy, or libovimar.so.1 from the system loader). */
export declare const libraryPath: string;
/** The package's version. */
export declare const version: string;
