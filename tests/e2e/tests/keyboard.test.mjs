// The keyboard in the real program: F5 scans again, Ctrl+A selects the rows and not the
// page's text, Delete asks about the selection, and the table is walked with the arrow
// keys and ticked with Space.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { Key, launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

test('shortcuts and the table from the keyboard', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'projects');
  const when = (iso) => new Date(iso);
  makeProject(path.join(root, 'one'), { name: 'one', modified: when('2019-01-01T12:00:00Z') });
  makeProject(path.join(root, 'two'), { name: 'two', modified: when('2020-01-01T12:00:00Z') });
  makeProject(path.join(root, 'three'), { name: 'three', modified: when('2021-01-01T12:00:00Z') });

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  const names = async () => (await app.screenState()).rows.map((r) => r.name);
  const checked = async () => (await app.screenState()).rows.filter((r) => r.checked).map((r) => r.name);
  const chord = (key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

  await saveScreenOnFailure(app, 'keyboard', async () => {
    await app.waitIdle('the first scan');
    assert.deepEqual(await names(), ['one', 'two', 'three']);

    // F5 scans the folder again: a project made since shows up.
    makeProject(path.join(root, 'four'), { name: 'four', modified: when('2022-01-01T12:00:00Z') });
    await app.pressKey(Key.F5);
    await waitFor(async () => (await names()).includes('four'), 'the rescan after F5 to list the new project');
    await app.waitIdle('the rescan');
    assert.equal(await app.js('return location.href.startsWith("sweepwell://")'), true, 'the page was not reloaded');

    // Ctrl+A ticks every row and selects no text of the page.
    await app.js('document.activeElement?.blur(); window.getSelection().removeAllRanges();');
    await chord('a');
    await waitFor(async () => (await checked()).length === 4, 'Ctrl+A to select every row');
    assert.equal(await app.js('return window.getSelection().toString()'), '', 'no text of the page is selected');
    assert.match(squash((await app.screenState()).footer), /^4 selected /);

    // Delete asks, with the same confirmation as the button; Escape leaves everything as it was.
    await app.pressKey(Key.DELETE);
    await waitFor(async () => squash((await app.screenState()).dialog)?.startsWith('Confirm Deletion'), 'the confirmation');
    assert.ok(
      squash((await app.screenState()).dialog).includes('Are you sure you want to delete 4 node_modules folders from 4 projects?'),
    );
    await app.pressKey(Key.ESCAPE);
    await waitFor(async () => (await app.screenState()).dialog === null, 'the confirmation to close');
    await chord('a'); // all already selected: Ctrl+A keeps them so
    await app.click('thead input[type=checkbox]', 'the select-all box');
    await waitFor(async () => (await checked()).length === 0, 'the selection to be emptied');

    // Tab reaches the table as one stop; Down, Down, Space ticks the third row; End,
    // Space the last; Home, Space the first.
    await app.js('document.activeElement?.blur();');
    const onGrid = () => app.js('return document.activeElement?.getAttribute("role") === "grid"');
    for (let i = 0; i < 10 && !(await onGrid()); i++) await app.pressKey(Key.TAB);
    assert.equal(await onGrid(), true, 'Tab reaches the table');
    await app.driver.actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.SPACE).perform();
    await waitFor(async () => (await checked()).join() === 'three', 'Down, Down, Space to tick the third row');
    await app.driver.actions().sendKeys(Key.END, Key.SPACE, Key.HOME, Key.SPACE).perform();
    await waitFor(async () => (await checked()).join() === 'one,three,four', 'End and Home with Space to tick the ends');
    await app.pressKey(Key.SPACE);
    await waitFor(async () => (await checked()).join() === 'three,four', 'Space again to untick the first row');
    const activeName = await app.js(
      `const id = document.activeElement.getAttribute('aria-activedescendant');
       return id ? document.getElementById(id).querySelector('.name').textContent : null;`,
    );
    assert.equal(activeName, 'one', 'the active row is named to assistive technology');
    await app.screenshot('keyboard-grid');

    // Ctrl+W closes the window, and with it the program.
    // The session may see its window go before the key is released.
    await chord('w').catch((err) => assert.equal(err.name, 'NoSuchWindowError', String(err)));
    await waitFor(async () => (await app.windows()).length === 0, 'Ctrl+W to close the window');
  });
});
