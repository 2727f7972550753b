// The window's page in Debian's Chromium against the stub API: the poll and
// its faults, regions, navigation, links, the Device and Settings flows,
// and that no snapshot text can run as markup.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { treeDir } = require('./tree.js');
const { launch, open, until, visible, text, T0 } = require('./browser.js');
const { snapshot, SITE, BEHIND, at } = require('./snapshots.js');

const COPY = require(path.join(treeDir, 'copy.js'));

let browser;
before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

// Opens the page and waits for its first snapshot.
async function ready(snap, options) {
  const s = await open(browser, snap, options);
  await until(() => s.page.locator('#pages').isVisible(), 'the first snapshot');
  return s;
}

const shown = (page) => page.evaluate(() => ['status', 'reports', 'device', 'settings']
  .filter((id) => !document.getElementById(id).hidden));

test('the first poll: 1.5 s of grace, then the not-answering strip; the first answer picks the page', async () => {
  const s = await open(browser, snapshot('ready'), { clock: true, fault: 'hang' });
  const { page } = s;
  try {
    await until(() => s.stub.requests.length === 1, 'the first poll');
    await page.clock.runFor(1400);
    assert.equal(await visible(page, '#poll-bar'), false);
    assert.equal(await text(page, '#first-check'), COPY.checking);
    await page.clock.runFor(150);
    await until(() => visible(page, '#poll-bar'), 'the poll strip');
    assert.equal(await text(page, '#poll-bar'), COPY.localDown);
    assert.equal(await page.getAttribute('#poll-bar', 'role'), 'alert');
    assert.equal(await visible(page, '#first-check'), false);
    assert.equal(await visible(page, '#pages'), false);

    s.stub.fault = null;
    await page.clock.runFor(500);
    await until(() => visible(page, '#pages'), 'the pages');
    assert.deepEqual(await shown(page), ['status']);
    assert.equal(await visible(page, '#poll-bar'), false);
    assert.equal(await page.getAttribute('.door[data-page=status]', 'aria-current'), 'page');
    assert.equal(await page.getAttribute('.door[data-page=device]', 'aria-current'), null);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }

  const u = await ready(snapshot('unpaired'));
  try {
    assert.deepEqual(await shown(u.page), ['device']);
    assert.equal(await u.page.evaluate(() => document.activeElement === document.body), true);
    assert.equal(await visible(u.page, '#reports-all'), false);
    assert.equal(await text(u.page, '#chip .chip-name'), COPY.chip.notConnected);
    assert.equal(await text(u.page, '#chip .chip-sub'), COPY.chip.idle);
  } finally {
    await u.close();
  }
});

test('a failing poll dims Status under the unavailable headline within 2.5 s; a good poll restores it', async () => {
  for (const fault of ['down', 'garbage', 'no-ok']) {
    const s = await ready(snapshot('logging'), { clock: true });
    const { page } = s;
    try {
      assert.equal(await page.getAttribute('#headline', 'data-key'), 'logging');
      s.stub.fault = fault;
      // Within 2.5 s of the page's clock the next poll has failed.
      await page.clock.runFor(2500);
      await until(() => visible(page, '#poll-bar'), 'the poll strip (' + fault + ')');
      assert.equal(await text(page, '#poll-bar'), COPY.localDown);
      await until(async () => (await page.getAttribute('#headline', 'data-key')) === 'unavailable', 'the unavailable headline');
      assert.match(await text(page, '#headline'), new RegExp(COPY.status.unavailableTitle));
      assert.equal(await page.locator('#headline .figure').count(), 0);
      assert.ok((await page.getAttribute('#status-rows', 'class')).includes('dim'));
      assert.ok((await page.getAttribute('#report-panel', 'class')).includes('dim'));
      assert.equal(await text(page, '#status-rows .caption'), COPY.status.lastKnown);
      assert.equal(await text(page, '#chip .chip-sub'), COPY.chip.down);
      assert.equal(await page.locator('#chip .dot.tone-bad').count(), 1);
      // A second failure in a row redraws nothing more.
      await page.evaluate(() => { document.querySelector('#headline .headline-top').dataset.mark = '1'; });
      const failures = s.stub.requests.length;
      await page.clock.runFor(2000);
      await until(() => s.stub.requests.length > failures, 'another poll');
      await page.clock.runFor(10);
      assert.equal(await page.evaluate(() => document.querySelector('#headline .headline-top').dataset.mark), '1');

      s.stub.fault = null;
      await page.clock.runFor(2000);
      await until(async () => (await page.getAttribute('#headline', 'data-key')) === 'logging', 'the restored headline');
      assert.equal(await visible(page, '#poll-bar'), false);
      assert.ok(!(await page.getAttribute('#status-rows', 'class')).includes('dim'));
      assert.equal(await text(page, '#headline .figure-number'), '3');
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  }
});

test('a poll that changes nothing redraws nothing; a redraw keeps focus and typed text', async () => {
  const s = await ready(snapshot('logging'), { clock: true });
  const { page } = s;
  try {
    await page.evaluate(() => {
      document.querySelector('#headline .headline-top').dataset.mark = '1';
      document.querySelector('#headline .report-link').focus();
    });
    const before = s.stub.requests.length;
    await page.clock.runFor(2000);
    await until(() => s.stub.requests.length > before, 'a poll');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => document.querySelector('#headline .headline-top').dataset.mark), '1');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('report-link')), true);

    // A changed headline redraws the region; the focused link comes back.
    s.stub.snapshot = snapshot('logging', { headline: { sub: 'Uploading your fights as they end' } });
    await page.clock.runFor(2000);
    await until(async () => (await text(page, '#headline .headline-sub')) === 'Uploading your fights as they end', 'the new sub line');
    assert.equal(await page.evaluate(() => document.querySelector('#headline .headline-top').dataset.mark), undefined);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('report-link')), true);
  } finally {
    await s.close();
  }

  const u = await ready(snapshot('unpaired', { connect: { state: 'failed', message: 'The sign-in expired.', trouble: false } }), { clock: true });
  try {
    await u.page.fill('#pair-code', 'ABCD-12');
    u.stub.snapshot = snapshot('unpaired', { connect: { state: 'failed', message: 'The site could not be reached.', trouble: false } });
    await u.page.clock.runFor(2000);
    await until(async () => (await text(u.page, '#device-panel .alert')) === 'The site could not be reached.', 'the redraw');
    assert.equal(await u.page.inputValue('#pair-code'), 'ABCD-12');
    assert.equal(await u.page.evaluate(() => document.activeElement.id), 'pair-code');
  } finally {
    await u.close();
  }
});

test('pairing on the Device page flashes for 4 s, then shows Status; on another page nothing moves', async () => {
  const s = await ready(snapshot('signing'), { clock: true });
  const { page } = s;
  try {
    assert.deepEqual(await shown(page), ['device']);
    s.stub.snapshot = snapshot('ready');
    await page.clock.runFor(2000);
    await until(() => visible(page, '#device-panel .flash-line'), 'the flash');
    assert.equal(await text(page, '#device-panel .flash-line'), COPY.device.flash);
    assert.equal(await page.getAttribute('#device-panel .flash-line', 'role'), 'status');
    await page.clock.runFor(3900);
    assert.deepEqual(await shown(page), ['device']);
    await page.clock.runFor(150);
    await until(async () => (await shown(page))[0] === 'status', 'Status');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'status-heading');
    assert.equal(await page.locator('#device-panel .flash-line').count(), 0);
  } finally {
    await s.close();
  }

  const r = await ready(snapshot('signing'), { clock: true });
  try {
    await r.page.click('.door[data-page=reports]');
    r.stub.snapshot = snapshot('ready');
    await r.page.clock.runFor(2000);
    await until(() => r.page.locator('#chip .dot.tone-on').count(), 'the paired chip');
    await r.page.clock.runFor(5000);
    assert.deepEqual(await shown(r.page), ['reports']);
    await r.page.click('.door[data-page=device]');
    assert.equal(await r.page.locator('#device-panel .flash-line').count(), 0);
  } finally {
    await r.close();
  }
});

test('links post api/open and never navigate; a refusal shows in the tray strip for 6 s', async () => {
  const s = await ready(snapshot('logging'), { clock: true });
  const { page } = s;
  try {
    const url = page.url();
    await page.click('#headline .report-link');
    await until(() => s.stub.posts('api/open').length === 1, 'api/open');
    assert.deepEqual(s.stub.posts('api/open')[0].body, { url: SITE + '/reports/r42' });
    await page.click('#wordmark .brand');
    await until(() => s.stub.posts('api/open').length === 2, 'the wordmark');
    assert.deepEqual(s.stub.posts('api/open')[1].body, { url: SITE });
    assert.equal(page.url(), url);
    assert.equal(await page.getAttribute('#foot-site', 'href'), SITE);
    assert.equal(await text(page, '#foot-site'), COPY.footer.site);

    s.stub.on('api/open', () => ({ error: { code: 'bad_url', message: 'That link cannot be opened from here.' } }));
    await page.click('.door[data-page=reports]');
    await page.click('#report-panel .report-zone');
    await until(() => visible(page, '#tray-bar'), 'the tray strip');
    assert.equal(await text(page, '#tray-bar-text'), 'That link cannot be opened from here.');
    assert.equal(page.url(), url);
    await page.clock.runFor(5900);
    assert.equal(await visible(page, '#tray-bar'), true);
    await page.clock.runFor(200);
    assert.equal(await visible(page, '#tray-bar'), false);
    assert.equal(s.stub.requests.filter((r) => r.route !== 'api/status' && r.route !== 'api/open').length, 0);
  } finally {
    await s.close();
  }
});

test('the tray notice set before load shows at once; the just-updated words last 30 s', async () => {
  const s = await ready(snapshot('ready', { updated_to: '0.2.66', update_staged: true }), {
    clock: true,
    init: () => { window.__trayNotice = ''; },
  });
  const { page } = s;
  try {
    assert.equal(await visible(page, '#tray-bar'), true);
    assert.equal(await text(page, '#tray-bar-text'), COPY.trayNotice);
    await page.click('#tray-bar-dismiss');
    assert.equal(await visible(page, '#tray-bar'), false);
    await page.evaluate(() => window.trayNotice('Hello from the tray'));
    assert.equal(await text(page, '#tray-bar-text'), 'Hello from the tray');

    assert.equal(await text(page, '#foot-version'), COPY.footer.version('0.2.66') + COPY.footer.joint + COPY.footer.justUpdated);
    assert.equal(await visible(page, '#update-bar'), true);
    assert.equal(await text(page, '#update-text'), COPY.footer.updateReady);
    await page.click('#update-dismiss');
    await page.clock.runFor(29000);
    assert.match(await text(page, '#foot-version'), new RegExp(COPY.footer.justUpdated));
    await page.clock.runFor(2000);
    await until(async () => (await text(page, '#foot-version')) === COPY.footer.version('0.2.66'), 'the words to go');
    await page.clock.runFor(4000);
    assert.equal(await text(page, '#foot-version'), COPY.footer.version('0.2.66'));
    assert.equal(await visible(page, '#update-bar'), false);
  } finally {
    await s.close();
  }
});

test('Status: the figure, the queued and held rows, the addon row and Check now', async () => {
  const skipped = 'Skipped D:\\Games\\WoW\\_forever_\\WTF\\Account\\A\\SavedVariables\\Quorvane.lua: the file is larger than the 16 MiB the companion reads.';
  const snap = snapshot('logging', {
    addon_skipped: [skipped],
    pipeline: { held: { kind: 'fight', fight: 4, attempts: 2 } },
    addon_update: {
      enabled: true,
      lines: [{ text: 'Addon 2.0.16 \u00b7 up to date' }, { text: 'Data 2026.11.09 \u00b7 up to date' }],
      offers: [{ path: 'D:\\Games\\WoW\\_forever_', label: 'Install the addon in WoW Forever' }],
    },
  });
  const s = await ready(snap, { clock: true });
  const { page } = s;
  try {
    assert.equal(await text(page, '#headline .figure-number'), '3');
    assert.equal(await text(page, '#headline .figure-words'), COPY.status.figFights(3));
    // The report stands in the headline, so there is no Current report row.
    const labels = await page.locator('#status-rows .fact-label > span, #status-rows .fact-label').allInnerTexts();
    assert.ok(!labels.some((l) => l.startsWith(COPY.status.rows.report)));
    assert.ok(!labels.some((l) => l.startsWith(COPY.status.rows.fights)));
    const queued = page.locator('#status-rows .fact', { hasText: COPY.status.rows.queued });
    assert.equal(await queued.locator('.fact-value > div').first().innerText(), '2');
    assert.ok((await queued.locator('.fact-value > div').first().getAttribute('class')).includes('warn'));
    assert.equal(await queued.locator('.sub.warn').innerText(), COPY.status.held({ fight: 4, attempts: 2 }));
    assert.match(await text(page, '#status-rows'), /Addon 2\.0\.16 · Data 2026\.11\.09 · up to date/);
    // A SavedVariables file too large to read is named under the addon row.
    assert.equal(await text(page, '#status-rows [data-fid=addon-skipped]'), skipped);

    // Check now: one request, then the button stays off for 30 s.
    let release;
    s.stub.on('api/check', () => new Promise((resolve) => {
      release = () => resolve({ error: { code: 'offline', message: 'The site could not be reached.' } });
    }));
    await page.click('#status-rows button[data-fid=check-now]');
    await until(() => page.locator('#status-rows .checking').count(), 'the checking label');
    await until(() => s.stub.posts('api/check').length === 1, 'api/check');
    release();
    await until(async () => (await text(page, '#status-rows')).includes('The site could not be reached.'), 'the failure');
    assert.equal(await page.isDisabled('#status-rows button[data-fid=check-now]'), true);
    await page.clock.runFor(31000);
    await until(async () => !(await page.isDisabled('#status-rows button[data-fid=check-now]')), 'the gate to open');

    // Install the addon: the offer button runs once, its failure stays under the row.
    s.stub.on('api/addon/install', () => ({ error: { code: 'game_running', message: 'Close the game first.' } }));
    await page.click('#status-rows .offers button');
    await until(async () => (await text(page, '#status-rows')).includes('Close the game first.'), 'the install failure');
    assert.deepEqual(s.stub.posts('api/addon/install')[0].body, { path: 'D:\\Games\\WoW\\_forever_' });
  } finally {
    await s.close();
  }

  const three = await ready(snapshot('logging', { pipeline: { fights: 3, queued_fights: 3 } }));
  try {
    assert.equal(await three.page.locator('#headline .figure').count(), 0);
    assert.match(await text(three.page, '#status-rows'), new RegExp(COPY.status.uploadingFights(3)));
    assert.ok(!(await text(three.page, '#status-rows')).includes(COPY.status.rows.queued));
  } finally {
    await three.close();
  }
});

test('while uploads are behind no row of Status or Reports speaks of uploading', async () => {
  // Some fights up and the rest queued; none up; no fight yet.
  const shapes = [
    {},
    { pipeline: { fights: 6, queued_fights: 6, queued: 9 } },
    { pipeline: { fights: 0, queued_fights: 0, queued: 1, held: null } },
  ];
  // A report the site never took, beside the open one.
  const older = {
    key: '20261218T190000-def', fights: 3, started_at: at(-26 * 60 * 60 * 1000), done: true,
    credit: { state: 'none' }, uploaded: 0,
  };
  for (const kind of BEHIND) {
    for (const shape of shapes) {
      const snap = snapshot(kind, shape);
      snap.reports.push(older);
      const what = kind + ' ' + JSON.stringify(shape);
      const s = await ready(snap);
      const { page } = s;
      try {
        const p = snap.pipeline;
        const values = await page.locator('#status-rows .fact-value').allInnerTexts();
        const foot = await page.locator('#headline .headline-foot').allInnerTexts();
        await page.click('.door[data-page=reports]');
        const metas = await page.locator('#report-panel .report-meta').allInnerTexts();
        assert.equal(metas.length, 2, what);
        for (const t of [...values, ...foot, ...metas]) assert.doesNotMatch(t, /upload/i, what);
        if (p.fights > 0) {
          const up = p.fights - p.queued_fights;
          assert.equal(await text(page, '#headline .figure-number'), String(up), what);
          const queued = page.locator('#status-rows .fact', { hasText: COPY.status.rows.queued });
          assert.equal(await queued.locator('.fact-value > div').first().innerText(), String(p.queued_fights), what);
        } else {
          assert.equal(await page.locator('#headline .figure').count(), 0, what);
        }
        assert.deepEqual(s.errors, [], what);
      } finally {
        await s.close();
      }
    }
  }
});

test('Status: the folder notes, the report row under other headlines, and the headline buttons', async () => {
  const noFolder = snapshot('ready', {
    installs: [],
    headline: { key: 'no_folder', tone: 'bad', title: 'No WoW Forever install found', sub: 'Pick its _forever_ folder in Settings.', action: { label: 'Open Settings', page: 'settings' } },
  });
  const s = await ready(noFolder);
  const { page } = s;
  try {
    assert.equal(await text(page, '#installs'), COPY.status.noFolders);
    await page.click('#headline .button.primary');
    assert.deepEqual(await shown(page), ['settings']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-heading');
    assert.equal(await text(page, '#folder-list'), COPY.settings.noFolders);
  } finally {
    await s.close();
  }

  const other = snapshot('logging', {
    installs: [],
    headline: { key: 'advanced_off', tone: 'warn', title: 'Advanced logging is off', sub: 'Reports will miss health at death.' },
    credit: { state: 'none' },
  });
  const o = await ready(other);
  try {
    assert.equal(await text(o.page, '#installs'), COPY.status.noInstall + ' ' + COPY.status.noInstallLink + '.');
    const row = o.page.locator('#status-rows .fact', { hasText: COPY.status.rows.report });
    assert.match(await row.innerText(), /Molten Core · Today 8 pm · unlisted · logger not named yet/);
    assert.equal(await o.page.locator('#headline .hero-facts').count(), 0);
    await o.page.click('#installs button');
    assert.deepEqual(await shown(o.page), ['settings']);
  } finally {
    await o.close();
  }

  const u = await ready(snapshot('unpaired'));
  try {
    u.stub.on('api/connect', () => ({ error: { code: 'offline', message: 'The site could not be reached.' } }));
    await u.page.click('.door[data-page=status]');
    await u.page.click('#headline .button.primary');
    await until(() => u.stub.posts('api/connect').length === 1, 'api/connect');
    assert.deepEqual(await shown(u.page), ['device']);
    await until(async () => (await text(u.page, '#device-note')) === 'The site could not be reached.', 'the bad note');
    await u.page.click('.door[data-page=reports]');
    assert.equal(await text(u.page, '#report-panel .empty-title'), COPY.reports.unpairedTitle);
    await u.page.click('#report-panel .button.primary');
    await until(() => u.stub.posts('api/connect').length === 2, 'the second api/connect');
    assert.deepEqual(await shown(u.page), ['device']);
  } finally {
    await u.close();
  }
});

test('Reports: ten rows, the band counts all; credit words and copy links', async () => {
  const reports = [];
  for (let i = 0; i < 12; i++) {
    reports.push({
      key: 'k' + i, report_id: 'r' + i, zone: i === 1 ? '' : 'Zone ' + i, fights: i + 1,
      started_at: new Date(T0 - i * 86400000).toISOString(), done: i > 0,
      url: i === 2 ? undefined : SITE + '/reports/r' + i,
      credit: i === 3 ? { state: 'credited', name: 'Bob-Lee' } : i === 4 ? { state: 'none' } : { state: 'credited', name: 'Anna' },
    });
  }
  const s = await ready(snapshot('ready', { reports }));
  const { page } = s;
  try {
    await page.click('.door[data-page=reports]');
    assert.equal(await page.locator('#report-panel .report-row').count(), 10);
    assert.equal(await text(page, '#report-panel .band'), COPY.reports.band(12, 78));
    const rows = await page.locator('#report-panel .report-row').allInnerTexts();
    assert.match(rows[1], new RegExp(COPY.reports.unnamed));
    assert.match(rows[2], new RegExp(COPY.reports.notOnSite));
    assert.match(rows[3], /credited to Bob Lee/);
    assert.doesNotMatch(rows[5], /credited to/); // the usual name is not repeated
    assert.match(rows[4], new RegExp(COPY.status.credit.notYet)); // done, nobody named
    assert.match(rows[0], new RegExp(COPY.reports.inProgress));
    assert.equal(await page.locator('#report-panel .report-row').nth(0).locator('.marker-live').count(), 1);
    assert.equal(await page.locator('#report-panel .report-row').nth(2).locator('.marker-pending').count(), 1);
    assert.equal(await page.getAttribute('#reports-all', 'href'), SITE + '/logs');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('#report-panel .report-row >> nth=0 >> button');
    await until(async () => (await page.locator('#report-panel .report-row').nth(0).locator('button').innerText()) === COPY.reports.copied, 'the copied label');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), SITE + '/reports/r0');
    assert.equal(s.stub.posts('api/open').length, 0);
  } finally {
    await s.close();
  }
});

test('Device: sign in, the code, the countdown and its bar', async () => {
  const s = await ready(snapshot('unpaired'), { clock: true });
  const { page } = s;
  try {
    // An empty pasted code sends nothing.
    await page.click('#device-panel button[data-fid=fallback-toggle]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pair-code');
    await page.fill('#pair-code', '   ');
    await page.click('#device-panel button[data-fid=pair-submit]');
    assert.equal(await text(page, '#device-note'), COPY.device.emptyCode);
    assert.equal(s.stub.posts('api/pair').length, 0);
    s.stub.on('api/pair', () => ({ error: { code: 'bad_code', message: 'That code was not accepted.' } }));
    await page.fill('#pair-code', '  AB-12 ');
    await page.click('#device-panel button[data-fid=pair-submit]');
    await until(async () => (await text(page, '#device-note')) === 'That code was not accepted.', 'the refusal');
    assert.deepEqual(s.stub.posts('api/pair')[0].body, { code: 'AB-12' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pair-code');

    const at = (await page.evaluate(() => Date.now())) + 1000;
    await page.clock.pauseAt(at);
    const expires = new Date(at + 59500).toISOString();
    s.stub.on('api/connect', () => {
      s.stub.snapshot = snapshot('signing', { connect: { expires_at: expires } });
      return { data: s.stub.snapshot };
    });
    await page.click('#connect');
    await until(() => page.locator('#countdown').count(), 'the signing-in view');
    assert.equal(await text(page, '#device-panel .user-code'), 'WXYZ-1234');
    assert.equal(await text(page, '#countdown'), 'Expires in 0:59');
    assert.ok((await page.getAttribute('#countdown', 'class')).includes('late'));
    const share = await page.evaluate(() => parseFloat(document.getElementById('expiry-fill').style.width));
    assert.ok(share > 9.5 && share < 10, String(share));
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#countdown'), 'Expires in 0:58');

    s.stub.on('api/connect/cancel', () => {
      s.stub.snapshot = snapshot('unpaired');
      return { data: s.stub.snapshot };
    });
    await page.click('#device-panel button[data-fid=cancel-connect]');
    await until(async () => (await page.evaluate(() => document.activeElement.id)) === 'connect', 'focus on Sign in');
  } finally {
    await s.close();
  }

  const far = await ready(snapshot('signing', { connect: { state: 'blocked', expires_at: new Date(T0 + 15 * 60000).toISOString() } }));
  try {
    assert.equal(await far.page.evaluate(() => document.getElementById('expiry-fill').style.width), '100%');
    assert.equal(await far.page.inputValue('#connect-url'), SITE + '/connect/abc');
    assert.ok(!(await far.page.getAttribute('#countdown', 'class')).includes('late'));
  } finally {
    await far.close();
  }
});

test('Device: the Forget dialog keeps focus, closes on Escape and the scrim; the forgotten line lasts', async () => {
  for (const revoked of [true, false]) {
    const s = await ready(snapshot('ready'), { clock: true });
    const { page } = s;
    try {
      await page.click('.door[data-page=device]');
      await page.click('#forget');
      const dialog = page.locator('[role=alertdialog]');
      assert.equal(await dialog.getAttribute('aria-modal'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'forget-no');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'forget-yes');
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'forget');
      await page.click('#forget');
      await page.mouse.click(5, 300);
      assert.equal(await dialog.count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'forget');

      s.stub.on('api/unpair', () => {
        s.stub.snapshot = snapshot('unpaired');
        return { data: Object.assign({}, s.stub.snapshot, { revoked }) };
      });
      await page.click('#forget');
      await page.click('#forget-yes');
      await until(() => page.locator('#device-note.forgotten').count(), 'the forgotten line');
      const want = revoked ? COPY.device.forgottenRemoved
        : COPY.device.forgottenLocal + COPY.device.forgottenLink + COPY.device.forgottenLocalEnd;
      assert.equal(await text(page, '#device-note'), want);
      await page.clock.runFor(6000);
      await page.clock.runFor(10);
      assert.equal(await text(page, '#device-note'), want);
      if (!revoked) assert.equal(await page.getAttribute('#device-note a', 'href'), SITE + '/account');
      await page.click('.door[data-page=status]');
      await page.click('.door[data-page=device]');
      assert.equal(await page.locator('#device-note.forgotten').count(), 0);
    } finally {
      await s.close();
    }
  }
});

// Connected, but nothing goes up: the Device page says so beside
// "Connected", and counts only what the site confirmed.
test('Device: uploads behind show under Connected; the counts are what the site took', async () => {
  const s = await ready(snapshot('offline'));
  const { page } = s;
  try {
    await page.click('.door[data-page=device]');
    assert.equal(await text(page, '#device-panel .hero .alert'), s.stub.snapshot.behind.line);
    assert.equal(await page.locator('#device-panel .hero .state-line .dot.tone-warn').count(), 1);
    assert.equal(await page.locator('#chip .dot.tone-warn').count(), 1);
    const uploaded = page.locator('#device-panel .fact', { hasText: COPY.device.uploaded });
    assert.equal(await uploaded.locator('.fact-value').innerText(), COPY.device.uploadedValue(1, 6));
    // Not yet created on the site: nothing counts, whatever was queued.
    s.stub.snapshot = snapshot('offline', { reports: [{ key: 'k', fights: 66, started_at: new Date(T0).toISOString(), done: false, credit: { state: 'none' }, uploaded: 0 }] });
    await until(async () => (await uploaded.locator('.fact-value').innerText()) === COPY.device.uploadedValue(0, 0), 'the counts');
    s.stub.snapshot = snapshot('logging');
    await until(async () => (await page.locator('#device-panel .hero .alert').count()) === 0, 'the line gone');
    assert.equal(await page.locator('#device-panel .hero .state-line .dot.tone-on').count(), 1);
    assert.equal(await page.locator('#chip .dot.tone-on').count(), 1);
    // Signed out with fights waiting: since when, under the sign-out.
    s.stub.snapshot = snapshot('signed_out');
    await until(async () => (await page.locator('#device-panel .hero .alert').count()) === 2, 'the sign-out lines');
    assert.equal(await page.locator('#device-panel .hero .alert').nth(1).innerText(), s.stub.snapshot.behind.line);
  } finally {
    await s.close();
  }
});

test('Settings: a poll never overwrites unsaved edits; Save sends no game folders', async () => {
  const stored = { region: 'kr', ruleset: 'normal', name: 'Gone' };
  const s = await ready(snapshot('ready', { logging_character: stored, characters_left_out: 3 }), { clock: true });
  const { page } = s;
  try {
    await page.click('.door[data-page=settings]');
    // Characters past the list's share are counted at its end, not offered.
    const leftOut = page.locator('#logging-character option[data-fid=characters-left-out]');
    assert.equal(await leftOut.textContent(), COPY.settings.charactersLeftOut(3));
    assert.equal(await leftOut.isDisabled(), true);
    // A stored character no longer listed falls back to Automatic, unsaved.
    assert.equal(await page.inputValue('#logging-character'), '');
    assert.equal(await text(page, '#save-state'), COPY.settings.unsaved);
    assert.equal(await page.isDisabled('#save'), false);

    await page.selectOption('#visibility', 'private');
    await page.selectOption('#logging-character', 'us|hardcore|Thrall');
    assert.equal(await text(page, '#visibility-help'), COPY.settings.visibilityHelp.private);
    s.stub.snapshot = snapshot('ready', { logging_character: stored, visibility: 'public', detected_character: 'Thrall' });
    const n = s.stub.requests.length;
    await page.clock.runFor(2000);
    await until(() => s.stub.requests.length > n, 'a poll');
    await page.clock.runFor(10);
    assert.equal(await page.inputValue('#visibility'), 'private');
    assert.equal(await page.inputValue('#logging-character'), 'us|hardcore|Thrall');

    s.stub.on('api/settings', (body) => {
      s.stub.snapshot = snapshot('ready', { visibility: body.visibility, logging_character: body.logging_character });
      return { data: s.stub.snapshot };
    });
    await page.click('#save');
    await until(() => page.locator('#settings-note.ok').count(), 'the saved note');
    const body = s.stub.posts('api/settings')[0].body;
    assert.deepEqual(body, {
      visibility: 'private',
      logging_character: { region: 'us', ruleset: 'hardcore', name: 'Thrall' },
      keep_addon_updated: true,
    });
    assert.ok(!('wow_paths' in body));
    assert.equal(await text(page, '#settings-note'), COPY.settings.savedVisibility(COPY.settings.visibilitySaved.private));
    assert.equal(await page.isDisabled('#save'), true);

    // Only the switch changed: the keep sentence.
    await page.click('#keep-addon');
    s.stub.on('api/settings', (b) => ({ data: snapshot('ready', { visibility: b.visibility, logging_character: b.logging_character, keep_addon_updated: b.keep_addon_updated }) }));
    await page.click('#save');
    await until(async () => (await text(page, '#settings-note')) === COPY.settings.savedKeep.off, 'the keep note');

    // Leaving with unsaved edits puts the form back.
    await page.selectOption('#visibility', 'guild');
    await page.click('.door[data-page=status]');
    await page.click('.door[data-page=settings]');
    assert.equal(await page.inputValue('#visibility'), 'private');
    assert.equal(await text(page, '#save-state'), COPY.settings.noChanges);
  } finally {
    await s.close();
  }
});

test('Settings: adding and removing game folders', async () => {
  const s = await ready(snapshot('ready'));
  const { page } = s;
  try {
    await page.click('.door[data-page=settings]');
    // A dismissed folder dialog answers the same list and says nothing.
    await page.click('#add-folder');
    await until(() => s.stub.posts('api/folders/pick').length === 1, 'the pick');
    await page.waitForTimeout(100);
    assert.equal(await text(page, '#folder-note'), '');
    const added = {
      path: 'D:\\Games\\World of Warcraft\\_forever_', flavor: '_forever_', flavor_name: 'WoW Forever',
      watching: false, added: true, advanced_logging: false, advanced_logging_known: true,
    };
    s.stub.on('api/folders/pick', () => {
      s.stub.snapshot = snapshot('logging', { installs: snapshot('ready').installs.concat([added]), watch_pending: true });
      return { data: s.stub.snapshot };
    });
    await page.click('#add-folder');
    await until(async () => (await text(page, '#folder-note')) === COPY.settings.folderAddedPending, 'the added note');
    assert.equal(await page.locator('#folder-list .folder').count(), 2);
    // Without a report in progress the watch moves at once: no wait to announce.
    const third = Object.assign({}, added, { path: 'E:\\World of Warcraft\\_forever_' });
    s.stub.on('api/folders/pick', () => {
      s.stub.snapshot = snapshot('ready', { installs: snapshot('ready').installs.concat([added, third]), watch_pending: true });
      return { data: s.stub.snapshot };
    });
    await page.click('#add-folder');
    await until(async () => (await text(page, '#folder-note')) === COPY.settings.folderAdded, 'the plain added note');
    s.stub.on('api/folders/remove', () => ({ error: { code: 'not_added', message: 'That folder was found automatically.' } }));
    await page.click('#folder-list button.destructive');
    await until(async () => (await text(page, '#folder-note')) === 'That folder was found automatically.', 'the refusal');
    assert.deepEqual(s.stub.posts('api/folders/remove')[0].body, { path: added.path });
    assert.equal(await page.isDisabled('#folder-list button.destructive'), false);
  } finally {
    await s.close();
  }
});

test('a stored folder that cannot be used stays on Status and Settings with why, and can be removed', async () => {
  const gone = {
    path: 'E:\\Games\\World of Warcraft',
    reason: 'Not found. Its drive may be unplugged, or the folder was moved or deleted. The companion uses it again once it is back.',
  };
  const s = await ready(snapshot('ready', { unusable_folders: [gone] }));
  const { page } = s;
  try {
    const row = page.locator('#installs .install.unusable');
    assert.equal(await row.count(), 1);
    assert.equal(await page.locator('#installs .install').count(), 2);
    assert.equal(await row.locator('.install-name').innerText(), COPY.status.folderUnusable);
    assert.equal(await row.locator('.path').getAttribute('title'), gone.path);
    assert.equal(await row.locator('.sub.warn').innerText(), gone.reason);

    await page.click('.door[data-page=settings]');
    const item = page.locator('#folder-list .folder.unusable');
    assert.equal(await item.locator('.install-name').innerText(), COPY.settings.folderUnusable);
    assert.equal(await item.locator('.sub.warn').innerText(), gone.reason);
    s.stub.on('api/folders/remove', () => {
      s.stub.snapshot = snapshot('ready');
      return { data: s.stub.snapshot };
    });
    await item.locator('button.destructive').click();
    await until(async () => (await text(page, '#folder-note')) === COPY.settings.folderRemoved, 'the removed note');
    assert.deepEqual(s.stub.posts('api/folders/remove')[0].body, { path: gone.path });
    assert.equal(await page.locator('#folder-list .folder.unusable').count(), 0);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }

  // With no usable install, the folder is what both lists show, not "no folder yet".
  const noFolder = snapshot('ready', {
    installs: [],
    unusable_folders: [gone],
    headline: { key: 'no_folder', tone: 'bad', title: 'No WoW Forever install found', sub: 'Pick its _forever_ folder in Settings.', action: { label: 'Open Settings', page: 'settings' } },
  });
  const n = await ready(noFolder);
  try {
    assert.equal(await n.page.locator('#installs .install.unusable').count(), 1);
    assert.ok(!(await text(n.page, '#installs')).includes(COPY.status.noFolders));
    await n.page.click('.door[data-page=settings]');
    assert.equal(await n.page.locator('#folder-list .folder').count(), 1);
    assert.ok(!(await text(n.page, '#folder-list')).includes(COPY.settings.noFolders));
  } finally {
    await n.close();
  }
});

test('no text from the snapshot runs as markup', async () => {
  const bad = '<img src=x onerror="window.__xss=(window.__xss||0)+1">';
  const x = (t) => t + bad;
  const reports = [{
    key: 'k', report_id: 'r', zone: x('Zone'), fights: 1, started_at: new Date(T0).toISOString(), done: true,
    url: SITE + '/reports/r', credit: { state: 'credited', name: x('Name') },
  }, {
    key: 'k2', zone: x('Zone2'), fights: 1, started_at: new Date(T0).toISOString(), done: false, credit: { state: 'unmatched', name: x('N') },
  }];
  const installs = [{
    path: x('C:\\Games\\'), flavor: x('f'), flavor_name: x('Flavor'), watching: true, added: true,
    advanced_logging: false, advanced_logging_known: true, advanced_logging_help: x('help'), last_played: new Date(T0).toISOString(),
  }];
  const common = {
    account_label: x('Acc'), device_name: x('Dev'), token_backend_name: x('Backend'), api_base_url: x('https://api'),
    site_base_url: SITE, detected_character: x('Det'), installs, reports, engine_version: x('0.6'), app_version: x('0.2'),
    characters: [{ name: x('Char'), ruleset: x('rs'), region: x('eu') }], characters_left_out: 2,
    addon_skipped: [x('skipped')],
    unusable_folders: [{ path: x('E:\\Games\\'), reason: x('reason') }],
    addon_line: x('line'), addon_help: x('help'), addon_seen_title: x('title'), addon_never: true,
    addon_update: { enabled: true, lines: [{ text: x('v1') }, { text: x('v2'), tone: 'muted' }], offers: [{ path: x('p'), label: x('Install') }] },
    last_sync: { state: 'refused', line: x('refused') },
    credit: { state: 'unmatched', name: x('cred') },
    signed_out: { reason: 'revoked', account_label: x('who'), at: new Date(T0).toISOString() },
  };
  const kinds = [
    snapshot('logging', Object.assign({}, common, {
      headline: { key: 'logging', tone: 'warn', title: x('Title'), sub: x('Sub'), action: { label: x('Act'), page: 'settings' } },
      logging_character: { name: x('Char'), ruleset: x('rs'), region: x('eu') },
    })),
    snapshot('unpaired', Object.assign({}, common, {
      connect: { state: 'failed', message: x('failed'), trouble: true },
      headline: { key: 'not_connected', tone: 'bad', title: x('T'), sub: x('S'), action: { label: x('A'), page: 'device' } },
    })),
    snapshot('signing', Object.assign({}, common, {
      connect: { state: 'blocked', user_code: x('CODE'), url: x('https://x'), trouble: true, expires_at: new Date(T0).toISOString() },
    })),
  ];
  for (const snap of kinds) {
    const s = await ready(snap);
    const { page } = s;
    try {
      s.stub.on('api/open', () => ({ error: { code: 'bad_url', message: x('refused link') } }));
      s.stub.on('api/folders/pick', () => ({ error: { code: 'no_picker', message: x('no picker') } }));
      for (const door of ['status', 'reports', 'device', 'settings']) {
        await page.click('.door[data-page=' + door + ']');
        await page.waitForTimeout(50);
      }
      await page.click('#add-folder');
      await until(async () => (await text(page, '#folder-note')).includes('no picker'), 'the picker note');
      await page.click('#foot-site');
      await until(() => visible(page, '#tray-bar'), 'the tray strip');
      await page.evaluate((t) => window.trayNotice(t), x('notice'));
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => window.__xss), undefined);
      assert.equal(await page.locator('img:not(.seal)').count(), 0);
      assert.ok((await page.content()).includes('&lt;img src=x'));
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  }
});
