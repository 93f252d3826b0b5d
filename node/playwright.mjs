// ovimar/playwright as an ES module: the same objects as the CommonJS entry.
import playwright from './playwright.js';

export const { test, expect, fixtures, matchers, toMatchScreenshot, toMatchImageSnapshot } = playwright;
