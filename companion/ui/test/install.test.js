// The setup and uninstall page in Debian's Chromium, with the two page
// functions the program binds stubbed in the page: the words of each mode,
// the answer of qvSetupInfo, the focus, and a run's progress, done and
// failure as the program reports them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { treeDir } = require('./tree.js');
const { launch, open, until, visible, text } = require('./browser.js');

const COPY = require(path.join(treeDir, 'copy.js'));
const SETUP = COPY.install.setup;
const UNINSTALL = COPY.install.uninstall;
const STEPS = COPY.install.steps;

let browser;
before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

// The program's side of the bridge: qvSetupInfo answers `info` (no
// function at all when info is null), qvSetupRun records its arguments.
function bridge(info, bound) {
  window.__runs = [];
  window.__infoCalls = 0;
  if (!bound) return;
  window.qvSetupInfo = () => {
    window.__infoCalls++;
    return Promise.resolve(info);
  };
  window.qvSetupRun = (...args) => {
    window.__runs.push(args);
    return Promise.resolve(null);
  };
}

// Opens install.html in a mode, in the window's fixed size, and waits
// until the question is written and qvSetupInfo has answered.
async function prompt(mode, info, options) {
  const o = options || {};
  const bound = o.bound !== false;
  const query = mode === null ? '' : '?mode=' + mode;
  const s = await open(browser, null, {
    path: 'install.html' + query,
    viewport: { width: 660, height: 400 },
    bypassCSP: !!o.bypassCSP, // for axe-core's script tag
    init: '(' + bridge.toString() + ')(' + JSON.stringify(info || { upgrade: false, startup: false }) + ', ' + bound + ')',
  });
  await until(async () => (await text(s.page, '#move')) !== '', 'the question');
  if (bound && mode !== null) await until(() => s.page.evaluate(() => window.__infoCalls === 1), 'qvSetupInfo');
  // Let the answer's words land.
  await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  return s;
}

const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const checked = (page) => page.locator('#move-login').isChecked();
const barWidth = (page) => page.evaluate(() => document.getElementById('move-bar').style.width);
const runs = (page) => page.evaluate(() => window.__runs);

// What the question shows: [title, lede, toggle label, button].
async function question(page) {
  return [await text(page, '#move-title'), await text(page, '#move-lede'),
    await text(page, '#move-login-label'), await text(page, '#move')];
}

test('the question of each mode: words, toggle, button style and focus', async () => {
  const cases = [
    // mode, qvSetupInfo's answer, words, toggle on, button kind, focused id
    ['setup', { upgrade: false, startup: false },
      [SETUP.title, SETUP.lede, SETUP.toggle, SETUP.action], true, 'primary', 'move'],
    ['setup', { upgrade: true, startup: false },
      [SETUP.titleUpgrade, SETUP.ledeUpgrade, SETUP.toggle, SETUP.actionUpgrade], false, 'primary', 'move'],
    ['setup', { upgrade: true, startup: true },
      [SETUP.titleUpgrade, SETUP.ledeUpgrade, SETUP.toggle, SETUP.actionUpgrade], true, 'primary', 'move'],
    // The uninstall keeps the settings unless the user says otherwise,
    // whatever the answer says.
    ['uninstall', { upgrade: true, startup: false },
      [UNINSTALL.title, UNINSTALL.lede, UNINSTALL.toggle, UNINSTALL.action], true, 'danger', 'move-login'],
    // Any other mode is another platform's move.
    [null, null, [COPY.install.move.title, COPY.install.move.lede, COPY.install.move.toggle,
      COPY.install.move.action], true, 'primary', 'move'],
  ];
  for (const [mode, info, words, on, kind, focus] of cases) {
    const what = mode + ' ' + JSON.stringify(info);
    const s = await prompt(mode, info);
    const { page } = s;
    try {
      assert.deepEqual(await question(page), words, what);
      assert.equal(await checked(page), on, what);
      assert.equal(await visible(page, '#move-login-row'), true, what);
      assert.equal(await text(page, '.topbar .brand'), 'Quorvane', what); // shown in the narrow window too
      assert.equal(await page.locator('#move-login').getAttribute('role'), 'switch');
      assert.equal(await page.locator('#move').evaluate((b, k) => b.classList.contains(k), kind), true, what);
      assert.equal(await visible(page, '#move-progress'), false, what);
      assert.equal(await visible(page, '#move-error'), false, what);
      await until(async () => (await focused(page)) === focus, 'the focus on #' + focus + ' (' + what + ')');
      assert.deepEqual(s.errors, [], what);
    } finally {
      await s.close();
    }
  }
});

test('a setup run: the press, progress 0 to 80 %, then done at 100 %', async () => {
  const s = await prompt('setup', { upgrade: false, startup: false });
  const { page } = s;
  try {
    await page.click('#move');
    assert.deepEqual(await runs(page), [[true]]);
    assert.equal(await text(page, '#move-title'), SETUP.busy);
    assert.equal(await visible(page, '#move-lede'), false);
    assert.equal(await visible(page, '#move'), false);
    assert.equal(await visible(page, '#move-progress'), true);
    assert.equal(await page.locator('#move-progress').getAttribute('aria-live'), 'polite');
    assert.equal(await barWidth(page), '0%');
    assert.equal(await text(page, '#move-step'), SETUP.busy);
    assert.equal(await page.locator('#move-login').isDisabled(), true);

    const keys = ['stop', 'copy', 'shortcut', 'register', 'start'];
    for (const [i, key] of keys.entries()) {
      await page.evaluate(([n, k]) => window.qvProgress(n, 5, k), [i + 1, key]);
      assert.equal(await barWidth(page), i * 20 + '%', key);
      assert.equal(await text(page, '#move-step'), STEPS[key], key);
    }
    // A key the page has no words for shows the busy words.
    await page.evaluate(() => window.qvProgress(5, 5, 'toString'));
    assert.equal(await text(page, '#move-step'), SETUP.busy);

    await page.evaluate(() => window.qvDone());
    assert.equal(await barWidth(page), '100%');
    assert.equal(await text(page, '#move-step'), '');
    assert.equal(await text(page, '#move-title'), SETUP.done);
    assert.equal(await visible(page, '#move'), false);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('an uninstall run sends the toggle, shows 0 and 50 %, and ends on the lede alone', async () => {
  const s = await prompt('uninstall', { upgrade: true, startup: true });
  const { page } = s;
  try {
    await until(async () => (await focused(page)) === 'move-login', 'the focus on the toggle');
    await page.keyboard.press('Space'); // the focused toggle: do not keep the settings
    assert.equal(await checked(page), false);
    await page.click('#move');
    assert.deepEqual(await runs(page), [[false]]);
    assert.equal(await text(page, '#move-title'), UNINSTALL.busy);
    for (const [n, key, width] of [[1, 'stop', '0%'], [2, 'remove', '50%']]) {
      await page.evaluate(([i, k]) => window.qvProgress(i, 2, k), [n, key]);
      assert.equal(await barWidth(page), width);
      assert.equal(await text(page, '#move-step'), STEPS[key]);
    }
    await page.evaluate(() => window.qvDone());
    assert.equal(await text(page, '#move-title'), UNINSTALL.done);
    assert.equal(await text(page, '#move-lede'), UNINSTALL.lede);
    assert.equal(await visible(page, '#move-lede'), true);
    assert.equal(await visible(page, '#move-login-row'), false);
    assert.equal(await visible(page, '#move-progress'), false);
    assert.equal(await visible(page, '#move'), false);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a failed run asks again with the failed words, and a new press runs again', async () => {
  const s = await prompt('setup', { upgrade: true, startup: true });
  const { page } = s;
  try {
    await page.click('#move');
    assert.equal(await text(page, '#move-title'), SETUP.busyUpgrade);
    await page.evaluate(() => window.qvProgress(2, 5, 'copy'));
    await page.evaluate(() => window.qvFailed());
    assert.deepEqual(await question(page), [SETUP.titleUpgrade, SETUP.ledeUpgrade, SETUP.toggle, SETUP.actionUpgrade]);
    assert.equal(await visible(page, '#move-lede'), true);
    assert.equal(await visible(page, '#move-error'), true);
    assert.equal(await text(page, '#move-error'), SETUP.failed);
    assert.equal(await page.locator('#move-error').getAttribute('role'), 'alert');
    assert.equal(await visible(page, '#move-progress'), false);
    assert.equal(await visible(page, '#move'), true);
    assert.equal(await page.locator('#move').isEnabled(), true);
    assert.equal(await page.locator('#move-login').isEnabled(), true);

    await page.click('#move-login');
    await page.click('#move');
    assert.deepEqual(await runs(page), [[true], [false]]);
    assert.equal(await visible(page, '#move-error'), false);
    assert.equal(await barWidth(page), '0%');
    await page.evaluate(() => window.qvDone());
    assert.equal(await text(page, '#move-title'), SETUP.doneUpgrade);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }

  // A page that the program could not bind (the browser of another
  // system) fails the press instead of waiting for ever.
  const u = await prompt('uninstall', null, { bound: false });
  try {
    assert.deepEqual(await question(u.page), [UNINSTALL.title, UNINSTALL.lede, UNINSTALL.toggle, UNINSTALL.action]);
    await u.page.click('#move');
    await until(() => visible(u.page, '#move-error'), 'the failed words');
    assert.equal(await text(u.page, '#move-error'), UNINSTALL.failed);
    assert.equal(await visible(u.page, '#move'), true);
    assert.deepEqual(u.errors, []);
  } finally {
    await u.close();
  }
});

test('axe-core finds no serious or critical violation in the question, the run or the failure', async () => {
  const AXE = require.resolve('axe-core/axe.min.js');
  for (const [mode, state] of [['setup', 'question'], ['setup', 'running'], ['uninstall', 'failed']]) {
    const s = await prompt(mode, null, { bypassCSP: true });
    const { page } = s;
    try {
      if (state !== 'question') {
        await page.click('#move');
        await page.evaluate(() => window.qvProgress(2, 5, 'copy'));
      }
      if (state === 'failed') await page.evaluate(() => window.qvFailed());
      await page.addScriptTag({ path: AXE });
      const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
      });
      const bad = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(bad, [], mode + '/' + state + ': ' + JSON.stringify(bad));
    } finally {
      await s.close();
    }
  }
});
