// The dialogs are modal in the real engine: while the confirmation is open, nothing behind
// it can change what it is about to delete, neither by keyboard nor by pointer.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key, launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

/**
 * Where focus is: the label of the control that has it (null for anything but a button,
 * box or link), and whether it lies in the open dialog (the dialog element itself
 * included: the engine stops there once between the last control and the first).
 */
const focus = (app) =>
  app.js(`
    const el = document.activeElement;
    const control = el && el.matches('button, input, a');
    return {
      label: control ? (el.getAttribute('aria-label') || el.innerText).trim() : null,
      inDialog: !!el?.closest('dialog[open]'),
    };`);

async function shiftTab(app) {
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
}

test('the confirmation holds focus and cannot be changed from behind', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'root');
  const folders = ['one', 'two', 'three'].map((name) =>
    makeProject(path.join(root, name), { name, modules: { 'dep/index.js': 2000 } }),
  );
  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'modal', async () => {
    await app.waitIdle();
    await app.click('input[aria-label="Select two"]', 'the box of two');
    await waitFor(async () => squash((await app.screenState()).footer)?.startsWith('1 selected'), 'one row selected');
    const question = 'Are you sure you want to delete 1 node_modules folder from 1 project?';

    await app.clickText('Delete Selected');
    await waitFor(async () => squash((await app.screenState()).dialog)?.includes(question), 'the confirmation');
    assert.deepEqual(await focus(app), { label: 'Cancel', inDialog: true }, 'focus starts on Cancel');
    await app.screenshot('modal-confirm');

    // Tab and Shift+Tab walk the dialog's controls and never leave it.
    const seen = new Set();
    for (let i = 0; i < 6; i++) {
      await app.pressKey(Key.TAB);
      const f = await focus(app);
      assert.ok(f.inDialog, `Tab ${i + 1} stayed in the dialog (focus on ${f.label})`);
      seen.add(f.label);
    }
    seen.delete(null);
    assert.deepEqual([...seen].sort(), ['Cancel', 'Delete'], 'Tab cycles through Cancel and Delete');
    for (let i = 0; i < 5; i++) {
      await shiftTab(app);
      const f = await focus(app);
      assert.ok(f.inDialog, `Shift+Tab ${i + 1} stayed in the dialog (focus on ${f.label})`);
    }
    assert.ok(squash((await app.screenState()).dialog).includes(question), 'the question is unchanged');

    // A real pointer click where the header box is lands on the backdrop: it cancels,
    // and the box behind does not change. (WebDriver refuses to aim at a covered element,
    // so the click goes to its place on the screen.)
    const [x, y] = await app.js(`
      const r = document.querySelector('thead input[type=checkbox]').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
    await app.driver.actions().move({ x, y, origin: 'viewport' }).click().perform();
    await waitFor(async () => (await app.screenState()).dialog === null, 'the backdrop click to cancel');
    const after = await app.screenState();
    assert.deepEqual(
      after.rows.filter((r) => r.checked).map((r) => r.name),
      ['two'],
      'the selection is what it was before the confirmation opened',
    );
    assert.equal(after.selectAll.checked, false);
    assert.ok(folders.every((f) => fs.existsSync(f)), 'nothing was deleted');
    assert.equal((await focus(app)).label, 'Delete Selected', 'focus is back on the button that opened the dialog');

    // Opened again, it still asks about the one folder; Escape closes it as Cancel.
    await app.clickText('Delete Selected');
    await waitFor(async () => squash((await app.screenState()).dialog)?.includes(question), 'the confirmation again');
    await app.pressKey(Key.ESCAPE);
    await waitFor(async () => (await app.screenState()).dialog === null, 'Escape to close the confirmation');
    assert.equal((await focus(app)).label, 'Delete Selected');
  });
});

test('About takes focus and gives it back; the header behind it is out of reach', { timeout: 90000 }, async (t) => {
  const app = await launch(t);
  await saveScreenOnFailure(app, 'modal-about', async () => {
    await app.click('button[aria-label="About"]', 'the About button');
    await waitFor(async () => squash((await app.screenState()).dialog)?.includes('Version 1.0.0'), 'About');
    assert.deepEqual(await focus(app), { label: 'Close', inDialog: true });
    for (let i = 0; i < 5; i++) {
      await shiftTab(app);
      assert.ok((await focus(app)).inDialog, `Shift+Tab ${i + 1} stayed in About`);
    }
    // The page behind is inert: even a script cannot put focus on a control there.
    const reached = await app.js(`
      const b = [...document.querySelectorAll('button')].find((x) => x.innerText.trim() === 'Select Folder to Scan');
      b.focus();
      return document.activeElement === b;`);
    assert.equal(reached, false, 'the button behind the dialog cannot take focus');
    await app.screenshot('modal-about');
    await app.pressKey(Key.ESCAPE);
    await waitFor(async () => (await app.screenState()).dialog === null, 'Escape to close About');
    assert.equal((await focus(app)).label, 'About', 'focus is back on the About button');
  });
});
