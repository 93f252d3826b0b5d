'use strict';
// `import 'ovimar/jest'` (or require) in a test file or a setupFilesAfterEnv
// file adds toMatchImageSnapshot to Jest's expect; configureToMatchImageSnapshot
// makes one with project-wide defaults, as jest-image-snapshot's does.
const { toMatchImageSnapshot, configureToMatchImageSnapshot } = require('./matchers');

function jestExpect() {
  if (typeof globalThis.expect === 'function' && typeof globalThis.expect.extend === 'function') {
    return globalThis.expect;
  }
  // Jest with injectGlobals: false still gives its expect through @jest/globals.
  try {
    return require('@jest/globals').expect;
  } catch {
    throw new Error("ovimar/jest: Jest's expect was not found; import 'ovimar/jest' from a test file " +
      'or a setupFilesAfterEnv file that Jest runs');
  }
}

jestExpect().extend({ toMatchImageSnapshot });

module.exports = { toMatchImageSnapshot, configureToMatchImageSnapshot };
