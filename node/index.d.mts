// Type declarations of the ES module entry: the CommonJS entry's, with the
// whole API as the default export too.
import * as ovimar from './index.js';

export * from './index.js';
export default ovimar;
