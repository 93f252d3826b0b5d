// Compiled (not run): ovimar/playwright's test and expect, and its parts
// added to a project's own test.extend and expect.extend.
import { test, expect, fixtures, matchers } from 'ovimar/playwright';
import { test as base, expect as baseExpect } from '@playwright/test';

test('types', async ({ page, ovimarSnapshots }) => {
  await expect(page).toMatchScreenshot();
  await expect(page).toMatchScreenshot('dashboard.png', { maxDiffPixels: 10, threshold: 0.1, fullPage: true });
  await expect(page.locator('#chart')).toMatchScreenshot({ mask: [page.locator('.clock')], maskColor: '#000' });
  await expect(page).toMatchScreenshot(['nested', 'name.png'], { animations: 'allow', caret: 'initial', scale: 'device' });
  expect(Buffer.alloc(8)).toMatchImageSnapshot('logo.png', { allowSizeChange: 'pad' });
  expect(new Uint8Array(8)).toMatchImageSnapshot({ antialiasing: 'count', threshold: 0.2 });
  // @ts-expect-error a screenshot option is not a gate of a Buffer's snapshot
  expect(Buffer.alloc(8)).toMatchImageSnapshot({ fullPage: true });
  // @ts-expect-error the caret is 'hide' or 'initial'
  await expect(page).toMatchScreenshot({ caret: 'blink' });
  // @ts-expect-error a number is not an image
  await expect(5).toMatchScreenshot();
  const missing: string[] = ovimarSnapshots.missing;
  void missing;
});

const own = base.extend<{ user: string }>({ user: async ({}, use) => { await use('me'); } }).extend(fixtures);
const ownExpect = baseExpect.extend(matchers);
own('types of an own test', async ({ page, user }) => {
  await ownExpect(page).toMatchScreenshot(user + '.png');
});
