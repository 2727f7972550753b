// Pure tests of the page's wording helpers (format.js), its glyph table
// (icons.js), and a check that every COPY member the page reads exists.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { treeDir, sourceDir } = require('./tree.js');

const COPY = require(path.join(treeDir, 'copy.js'));
const F = require(path.join(treeDir, 'format.js'));
const UI_ICONS = require(path.join(treeDir, 'icons.js'));

const MIN = 60 * 1000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = Date.parse('2026-12-09T15:00:00Z'); // a Wednesday

test('pathTruncate cuts at separators, never inside a name', () => {
  const p = 'C:\\Program Files (x86)\\World of Warcraft\\_classic_era_';
  assert.equal(p.length, 54);
  const cases = [
    [p, 56, p],
    [p, 54, p],
    [p, 38, 'C:\\\u2026\\World of Warcraft\\_classic_era_'],
    [p, 20, 'C:\\\u2026\\_classic_era_'],
    [p, 10, 'C:\\\u2026\\_cla\u2026'],
    ['/home/anna/games/World of Warcraft/_forever_', 36, '/\u2026/World of Warcraft/_forever_'],
    ['C:\\a-very-long-folder-name-here', 12, 'C:\\a-very-l\u2026'],
    ['short', 3, 'sh\u2026'],
  ];
  for (const [input, max, want] of cases) {
    const got = F.pathTruncate(input, max);
    assert.equal(got, want, input + ' @' + max);
  }
  assert.equal(F.pathBudget(800, false), 56);
  assert.equal(F.pathBudget(699, false), 38);
  assert.equal(F.pathBudget(700, true), 62);
  assert.equal(F.pathBudget(560, true), 44);
});

test('pathsTruncate keeps the part that tells two installs apart', () => {
  const a = 'C:\\Games\\WoW Main\\World of Warcraft\\_forever_';
  const b = 'C:\\Games\\WoW Test\\World of Warcraft\\_forever_';
  const c = 'D:\\World of Warcraft\\_forever_';
  assert.equal(F.pathTruncate(a, 38), F.pathTruncate(b, 38));
  const cases = [
    [[a, b, c], 38, ['C:\\\u2026\\WoW Main\\\u2026\\_forever_', 'C:\\\u2026\\WoW Test\\\u2026\\_forever_', c]],
    [[a, c], 38, [F.pathTruncate(a, 38), c]],
    [[a, a], 38, [F.pathTruncate(a, 38), F.pathTruncate(a, 38)]],
    // Two names that part at their ends keep their ends when cut.
    [['/home/anna/Games/World of Warcraft Classic A/wow/_forever_',
      '/home/anna/Games/World of Warcraft Classic B/wow/_forever_'], 30,
    ['/\u2026/\u2026raft Classic A/\u2026/_forever_', '/\u2026/\u2026raft Classic B/\u2026/_forever_']],
  ];
  for (const [paths, max, want] of cases) {
    const got = F.pathsTruncate(paths, max);
    assert.deepEqual(got, want, paths.join(' | '));
    for (const g of got) assert.ok(g.length <= max, g);
  }
});

test('clock follows the locale: 12-hour in en-US, 24-hour in en-GB', () => {
  const at = (hm) => Date.parse('2026-12-09T' + hm + ':07Z');
  const cases = [
    ['20:00', 'en-US', {}, '8 pm'],
    ['20:30', 'en-US', {}, '8:30 pm'],
    ['00:00', 'en-US', {}, '12 am'],
    ['12:05', 'en-US', {}, '12:05 pm'],
    ['20:00', 'en-US', { minutes: true }, '8:00 pm'],
    ['20:00', 'en-US', { seconds: true }, '8:00:07 pm'],
    ['20:00', 'en-GB', {}, '20:00'],
    ['09:05', 'en-GB', { seconds: true }, '09:05:07'],
  ];
  for (const [hm, locale, opts, want] of cases) assert.equal(F.clock(at(hm), 'UTC', locale, opts), want, hm + ' ' + locale);
  // The calendar and clock are those of the zone given.
  assert.equal(F.clock('2026-12-09T20:00:00Z', 'America/New_York', 'en-US'), '3 pm');
  assert.equal(F.clock('not a time', 'UTC', 'en-US'), '');
});

test('dates are English whatever the locale', () => {
  const t = '2026-09-09T21:40:00Z';
  assert.equal(F.dayMonth(t, 'UTC'), '9 Sep');
  assert.equal(F.weekdayDayMonth(t, NOW, 'UTC'), 'Wed 9 Sep');
  assert.equal(F.weekdayDayMonth('2025-12-09T10:00:00Z', NOW, 'UTC'), 'Tue 9 Dec 2025');
  assert.equal(F.longDay('2026-12-09T10:00:00Z', 'UTC'), 'Wednesday 9 December');
  assert.equal(F.stamp('2026-10-19T21:40:00Z', 'UTC', 'en-US'), '19 Oct, 9:40 pm');
  assert.equal(F.stamp('2026-10-19T21:40:00Z', 'UTC', 'en-GB'), '19 Oct, 21:40');
  for (const fn of [F.dayMonth, F.longDay, F.stamp]) assert.equal(fn('', 'UTC'), '');
});

test('ages', () => {
  const cases = [
    [59 * 1000, 'just now'],
    [60 * 1000, '1 min ago'],
    [59 * MIN + 59000, '59 min ago'],
    [HOUR, '1 h ago'],
    [23 * HOUR + 59 * MIN, '23 h ago'],
    [DAY, '1 d ago'],
    [29 * DAY, '29 d ago'],
    [30 * DAY, '9 Nov'],
    [-5 * MIN, 'just now'],
  ];
  for (const [back, want] of cases) {
    assert.equal(F.compactAgo(NOW - back, NOW), want, String(back));
    assert.equal(F.ago(new Date(NOW - back).toISOString(), NOW), want, String(back));
  }
  // From 30 days the date is the UTC one, whatever the offset it was written in.
  assert.equal(F.ago('2026-11-09T23:30:00-05:00', NOW + DAY), '10 Nov');
  assert.equal(F.ago('garbage', NOW), '');
  assert.equal(F.ago(undefined, NOW), '');
});

test('when and lastPlayed name the day', () => {
  const words = COPY.reports;
  const now = Date.parse('2026-12-09T08:00:00Z');
  // Yesterday evening, less than 24 hours ago, is still yesterday.
  assert.equal(F.when('2026-12-08T21:30:00Z', now, words, 'UTC', 'en-US'), 'Yesterday 9:30 pm');
  assert.equal(F.when('2026-12-09T07:00:00Z', now, words, 'UTC', 'en-US'), 'Today 7 am');
  assert.equal(F.when('2026-12-01T20:00:00Z', now, words, 'UTC', 'en-GB'), 'Tue 1 Dec, 20:00');
  assert.equal(F.when('2025-12-31T20:00:00Z', now, words, 'UTC', 'en-US'), 'Wed 31 Dec 2025, 8 pm');
  assert.equal(F.when('', now, words, 'UTC'), '');
  const s = COPY.status;
  assert.equal(F.lastPlayed(undefined, now, s, 'UTC'), 'Not played yet');
  assert.equal(F.lastPlayed('bad', now, s, 'UTC'), 'Not played yet');
  assert.equal(F.lastPlayed('2026-12-09T06:15:00Z', now, s, 'UTC', 'en-US'), 'Last played 6:15 am');
  assert.equal(F.lastPlayed('2026-10-19T21:40:00Z', now, s, 'UTC', 'en-US'), 'Last played 19 Oct, 9:40 pm');
});

test('credit words', () => {
  const w = COPY.status.credit;
  assert.equal(F.creditText({ state: 'credited', name: 'Anna-Marie' }, w, false), 'credited to Anna Marie');
  assert.equal(F.creditText({ state: 'none' }, w, false), w.noName);
  assert.equal(F.creditText({ state: 'none' }, w, true), w.notYet);
  assert.equal(F.creditText({ state: 'unmatched', name: 'X' }, w, false), w.notYet);

  assert.deepEqual(F.reportCredit({ credit: { state: 'credited', name: 'A' } }, w), { kind: 'absent', text: '', name: '' });
  assert.equal(F.reportCredit({ url: 'u', credit: { state: 'credited', name: 'A' } }, w).kind, 'credited');
  assert.equal(F.reportCredit({ url: 'u', done: false, credit: { state: 'none' } }, w).kind, 'noname');
  assert.equal(F.reportCredit({ url: 'u', done: true, credit: { state: 'none' } }, w).kind, 'notyet');

  const row = (name) => ({ url: 'u', credit: { state: 'credited', name } });
  assert.equal(F.usualCredit([row('B'), row('A'), row('A'), row('B'), row('B'), row('A')]), 'B');
  assert.equal(F.usualCredit([row('A'), row('C'), row('C')]), 'C');
  assert.equal(F.usualCredit([{ credit: { state: 'none' } }]), '');
  assert.equal(F.usualCredit([]), '');

  const s = COPY.status;
  assert.deepEqual(F.currentReport('', { state: 'unmatched', name: 'Bob' }, s), {
    lead: s.inProgress, separator: ' \u00b7 ', text: w.notYet, credited: false, nameless: false, help: w.notYetHelp,
  });
  const c = F.currentReport('Molten Core', { state: 'credited', name: 'Anna' }, s);
  assert.equal(c.lead, 'Molten Core');
  assert.equal(c.credited, true);
  assert.equal(c.help, '');
  assert.equal(F.currentReport('Z', { state: 'none' }, s).nameless, true);
});

test('addon lines fold only when every line is up to date', () => {
  const up = ' \u00b7 up to date';
  const two = [{ text: 'Addon 2.0.16' + up }, { text: 'Data 2026.11.09' + up }];
  assert.deepEqual(F.addonSummary(two, 'up to date'), [{ text: 'Addon 2.0.16 \u00b7 Data 2026.11.09' + up, muted: false }]);
  const muted = [two[0], { text: two[1].text, muted: true }];
  assert.deepEqual(F.addonSummary(muted, 'up to date'), muted);
  const stale = [two[0], { text: 'Data 2026.11.09 \u00b7 2026.12.01 ready' }];
  assert.deepEqual(F.addonSummary(stale, 'up to date'), stale);
  assert.deepEqual(F.addonSummary([two[0]], 'up to date'), [two[0]]);

  assert.deepEqual(F.addonRows(undefined), { lines: [], offers: [] });
  assert.deepEqual(F.addonRows({
    lines: [{ text: 'Addon 2.0.16' }, { text: '' }, { text: 'Addon not found', tone: 'muted' }],
    offers: [{ path: 'C:\\wow', label: 'Install the addon' }, { path: '', label: 'x' }, { path: 'D:\\wow' }],
  }), {
    lines: [{ text: 'Addon 2.0.16', muted: false }, { text: 'Addon not found', muted: true }],
    offers: [{ path: 'C:\\wow', label: 'Install the addon' }],
  });
});

test('fightRows never counts a fight twice', () => {
  const s = COPY.status;
  const open = { report_key: 'k', report_id: 'r', logging: true };
  assert.equal(F.fightRows({ logging: false, fights: 4 }, s), null);
  assert.deepEqual(F.fightRows({ ...open, fights: 3, queued_fights: 3 }, s),
    { text: s.uploadingFights(3), help: '', queued: null, figure: null });
  assert.deepEqual(F.fightRows({ ...open, fights: 5, queued_fights: 2 }, s), { text: '3', help: '', queued: 2, figure: 3 });
  assert.deepEqual(F.fightRows({ ...open, fights: 2, queued_fights: 7 }, s),
    { text: s.uploadingFights(2), help: '', queued: null, figure: null });
  assert.deepEqual(F.fightRows({ ...open, fights: 0, queued_fights: 0 }, s),
    { text: s.noFightsYet, help: s.noFightsHelp, queued: null, figure: null });
  assert.equal(F.fightRows({ report_key: 'k', logging: true, fights: 0 }, s).text, s.noReport);
  assert.equal(F.fightRows({ ...open, logging: false, fights: 0 }, s).text, s.noReport);
  assert.deepEqual(F.fightRows({ ...open, fights: 4, queued_fights: 0 }, s), { text: '4', help: '', queued: 0, figure: 4 });
});

test('fightRows promises no upload while uploads are behind', () => {
  const s = COPY.status;
  const open = { report_key: 'k', report_id: 'r', logging: true };
  const cases = [
    // [fights, queued fights, what the rows say]
    [6, 6, { text: '0', help: '', queued: 6, figure: 0 }],
    [2, 7, { text: '0', help: '', queued: 2, figure: 0 }],
    [66, 60, { text: '6', help: '', queued: 60, figure: 6 }],
    [0, 0, { text: s.noFightsYet, help: '', queued: null, figure: null }],
  ];
  for (const [fights, queued, want] of cases) {
    assert.deepEqual(F.fightRows({ ...open, fights, queued_fights: queued }, s, true), want, fights + '/' + queued);
  }
  // Signed out before the site made the report: its fights wait, none is on its way.
  assert.deepEqual(F.fightRows({ report_key: 'k', logging: true, fights: 4, queued_fights: 4 }, s, true),
    { text: '0', help: '', queued: 4, figure: 0 });
});

test('advancedView', () => {
  const s = COPY.status;
  const help = 'Turn it on…';
  const cases = [
    [{ advanced_logging_known: false, advanced_logging: true, watching: true }, '', 'unknown', s.advancedUnknown, ''],
    [{ advanced_logging_known: true, advanced_logging: true, watching: true }, '', 'on', s.advancedOn, ''],
    [{ advanced_logging_known: true, advanced_logging: false, watching: false, advanced_logging_help: help }, 'ready', 'muted', s.advancedOff, ''],
    [{ advanced_logging_known: true, advanced_logging: false, watching: true, advanced_logging_help: help }, 'ready', 'warn', s.advancedOffWatched, help],
    [{ advanced_logging_known: true, advanced_logging: false, watching: true, advanced_logging_help: help }, 'advanced_off', 'warn', s.advancedOffWatched, ''],
  ];
  for (const [install, key, kind, text, h] of cases) {
    assert.deepEqual(F.advancedView(install, key, s), { kind, text, help: h });
  }
});

test('the Check now gate: one at a time, one press per 30 s from the press', async () => {
  let now = 1000000;
  let sent = 0;
  let fail = true;
  let release;
  const gate = F.checker(() => {
    sent++;
    return new Promise((resolve, reject) => {
      release = () => (fail ? reject(new Error('offline')) : resolve('done'));
    });
  }, () => now);
  const first = gate.press();
  assert.equal(gate.running, true);
  assert.equal(await gate.press(), 'ignored'); // while one runs
  release();
  await assert.rejects(first);
  assert.equal(gate.running, false);
  now += 29999;
  assert.equal(gate.open(), false);
  assert.equal(await gate.press(), 'ignored'); // a failed check waits too
  assert.equal(sent, 1);
  now += 1;
  fail = false;
  const second = gate.press();
  release();
  assert.equal(await second, 'done');
  assert.equal(sent, 2);

  const s = COPY.status;
  assert.equal(F.checkedLine({ at: new Date(now - 2 * MIN).toISOString() }, now, s), 'Checked 2 min ago');
  assert.equal(F.checkedLine(undefined, now, s), '');
});

test('characters', () => {
  const r = COPY.settings.rulesets;
  assert.equal(F.characterLabel({ name: 'Thrall', ruleset: 'hardcore', region: 'us' }, r), 'Thrall \u00b7 Hardcore \u00b7 US');
  assert.equal(F.characterLabel({ name: 'Thrall', ruleset: 'HARDCORE', region: 'US' }, r), 'Thrall \u00b7 Hardcore \u00b7 US');
  assert.equal(F.characterLabel({ name: 'Jaina', ruleset: 'PvP', region: 'eu' }, r), 'Jaina \u00b7 PvP \u00b7 EU');
  assert.equal(F.characterLabel({ name: 'Jaina', ruleset: 'Seasonal', region: 'eu' }, r), 'Jaina \u00b7 Seasonal \u00b7 EU');
  assert.equal(F.characterValue({ name: 'Thrall', ruleset: 'hardcore', region: 'us' }), 'us|hardcore|Thrall');
  assert.equal(F.automaticLabel('', COPY.settings), 'Automatic');
  assert.equal(F.automaticLabel('Thrall', COPY.settings), 'Automatic (currently Thrall)');
});

test('sign-in expiry', () => {
  const exp = (s) => new Date(NOW + s * 1000).toISOString();
  assert.equal(F.expiryShare(exp(15 * 60), NOW), 1);
  assert.ok(Math.abs(F.expiryShare(exp(59), NOW) - 59 / 600) < 1e-9);
  assert.ok(F.expiryShare(exp(59), NOW) < 0.1);
  assert.deepEqual(F.countdown(exp(59), NOW), { m: 0, s: 59 });
  assert.deepEqual(F.countdown(exp(9 * 60 + 5), NOW), { m: 9, s: 5 });
  assert.deepEqual(F.countdown(exp(-30), NOW), { m: 0, s: 0 });
  assert.equal(F.lastMinute(exp(61), NOW), false);
  assert.equal(F.lastMinute(exp(60), NOW), true);
  assert.equal(F.secondsLeft('never', NOW), 0);
  assert.deepEqual(F.saveStrip(true, false, COPY.settings), { text: COPY.settings.unsaved, enabled: true });
  assert.deepEqual(F.saveStrip(true, true, COPY.settings), { text: COPY.settings.unsaved, enabled: false });
  assert.deepEqual(F.saveStrip(false, false, COPY.settings), { text: COPY.settings.noChanges, enabled: false });
});

test('FORMAT holds the 30 helpers and the glyph table its eight glyphs', () => {
  const helpers = Object.keys(F).filter((k) => typeof F[k] === 'function');
  assert.equal(helpers.length, 30);
  assert.equal(F.SITE_LOCALE, 'en-US');
  assert.deepEqual(Object.keys(UI_ICONS).sort(),
    ['account', 'check', 'chevron-down', 'chevron-right', 'logs', 'setup', 'upgrade', 'upload']);
  const want = { upload: [385, 'fill'], logs: [397, 'fill'], account: [425, 'fill'], setup: [428, 'fill'],
    check: [24, 'line'], 'chevron-right': [24, 'line'], 'chevron-down': [24, 'line'], upgrade: [24, 'fill'] };
  for (const [name, [box, kind]] of Object.entries(want)) {
    assert.equal(UI_ICONS[name].box, box, name);
    assert.equal(UI_ICONS[name].kind, kind, name);
    for (const d of UI_ICONS[name].body) assert.match(d, /^M[0-9MLHVCSQTAZmlhvcsqtaz .,-]+$/, name);
  }
});

test('every COPY member and glyph the page reads exists', () => {
  const src = fs.readFileSync(path.join(sourceDir, 'app.js'), 'utf8');
  const refs = new Set(src.match(/\bCOPY(?:\.[A-Za-z]+)+/g));
  assert.ok(refs.size > 100);
  for (const ref of refs) {
    let v = COPY;
    for (const part of ref.split('.').slice(1)) {
      assert.ok(v && Object.prototype.hasOwnProperty.call(v, part), ref + ' is not a COPY member');
      v = v[part];
    }
  }
  for (const m of src.matchAll(/icon\('([a-z-]+)'/g)) assert.ok(UI_ICONS[m[1]], m[1]);
  const html = fs.readFileSync(path.join(sourceDir, 'index.html'), 'utf8');
  for (const m of html.matchAll(/data-icon="([a-z-]+)"/g)) assert.ok(UI_ICONS[m[1]], m[1]);
  // Every id the script asks for is in the skeleton or made by the script.
  for (const m of src.matchAll(/\$\('([a-z-]+)'\)/g)) {
    assert.ok(html.includes('id="' + m[1] + '"') || src.includes("id: '" + m[1] + "'"), m[1]);
  }
});
