// The About dialog and its links, the window's size limits, an unknown page path.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Key, launch, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';

test('About shows the version; its links go to the browser and the page stays', { timeout: 90000 }, async (t) => {
  const app = await launch(t);
  await saveScreenOnFailure(app, 'about', async () => {
    const start = await app.driver.getCurrentUrl();
    await app.click('button[aria-label="About"]', 'the About button');
    await waitFor(async () => squash((await app.screenState()).dialog)?.includes('Version 1.0.0'), 'About with "Version 1.0.0"');
    await app.screenshot('7-about');

    const hrefs = await app.js(
      `return [...document.querySelectorAll('[role=dialog] a')].map((a) => [a.textContent.trim(), a.getAttribute('href')]);`,
    );
    const author = hrefs.find(([label]) => label !== 'Buy me a coffee');
    const coffee = hrefs.find(([label]) => label === 'Buy me a coffee');
    assert.ok(author && coffee, `the author link and the donation button: ${JSON.stringify(hrefs)}`);
    for (const [, href] of hrefs) assert.match(href, /^https:\/\//);

    await app.clickText(author[0], '[role=dialog] a');
    await waitFor(() => app.openedLinks().length === 1, 'the author link to reach the opener');
    await app.clickText('Buy me a coffee', '[role=dialog] a');
    await waitFor(() => app.openedLinks().length === 2, 'the donation button to reach the opener');
    assert.deepEqual(app.openedLinks(), [author[1], coffee[1]], 'each click asks the shell once, for its own address');
    assert.equal(await app.driver.getCurrentUrl(), start, 'the page did not navigate');
    assert.ok(squash((await app.screenState()).dialog)?.includes('Version 1.0.0'), 'the dialog is still open');
    assert.equal((await app.driver.getAllWindowHandles()).length, 1, 'no second view was opened');

    await app.pressKey(Key.ESCAPE);
    await waitFor(async () => (await app.screenState()).dialog === null, 'Escape to close About');
  });
});

test('the window starts at 900 x 700, stops at 600 x 400; an unknown path shows the app', { timeout: 90000 }, async (t) => {
  const app = await launch(t);
  await saveScreenOnFailure(app, 'window', async () => {
    const inner = () => app.js('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(await inner(), [900, 700]);

    await app.driver.manage().window().setRect({ width: 300, height: 200 });
    // The window manager-less display applies the minimum at once; wait for the page to see it.
    const small = await waitFor(async () => {
      const [w, h] = await inner();
      return w <= 700 && [w, h];
    }, 'the window to shrink');
    assert.deepEqual(small, [600, 400], 'the smallest inner size');
    await app.screenshot('8-smallest-window');

    await app.driver.manage().window().setRect({ width: 900, height: 700 });
    await app.driver.get('sweepwell://localhost/settings');
    await app.waitForPage();
    assert.equal(await app.driver.getCurrentUrl(), 'sweepwell://localhost/settings');
    await waitFor(async () => (await app.js('return document.body.innerText;')).includes('Select Folder to Scan'), 'the app at an unknown path');
    await app.screenshot('8-unknown-path');
  });
});
