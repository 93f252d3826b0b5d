// `import 'ovimar/vitest'` in a test file or a setupFiles file adds
// toMatchImageSnapshot to Vitest's expect.
import { expect } from 'vitest';
import matchers from './matchers.js';

export const { toMatchImageSnapshot, configureToMatchImageSnapshot } = matchers;

expect.extend({ toMatchImageSnapshot });
