// Compiled (not run): ovimar/playwright from CommonJS.
import pw = require('ovimar/playwright');

pw.test('types from CommonJS', async ({ page }) => {
  await pw.expect(page).toMatchScreenshot('page.png', { maxDiffPixelRatio: 0.01 });
});
