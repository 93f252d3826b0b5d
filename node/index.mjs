// ES module entry: the same objects as the CommonJS entry (one queue, one
// OvimarError class, whichever way the package is loaded).
import ovimar from './index.js';

export const {
  similarity, stats, diff, perceptual, promises, OvimarError, libraryPath, version,
} = ovimar;
export default ovimar;
