// ovimar/playwright resolved from the installed package, its matchers on a page.
import { test, expect } from 'ovimar/playwright';

test('screenshot', async ({ page }) => {
  await expect(page).toMatchScreenshot('page.png', { maxDiffPixels: 5, threshold: 0.1, mask: [page.locator('.clock')] });
  expect(new Uint8Array(8)).toMatchImageSnapshot('bytes.png');
});
