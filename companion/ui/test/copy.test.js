// Pure tests of the generated copy table and its accessor COPY.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { treeDir } = require('./tree.js');

const TEXT = require(path.join(treeDir, 'copy_gen.js'));
const COPY = require(path.join(treeDir, 'copy.js'));

// Keys only the program reads, and dmgHint, which neither side reads here.
const NOT_READ_BY_PAGE = (key) =>
  (/^tray/.test(key) && key !== 'trayNotice') ||
  /^(addon|headline|connect|folder|flavor|secret|box)/.test(key) ||
  (/^version/.test(key) && key !== 'versionUpToDate') ||
  (/^failure/.test(key) && key !== 'failureEmptyCode') ||
  key === 'deviceDefaultName' || key === 'pickerTitle' || key === 'dmgHint';

test('copy_gen.js is generated, strict, frozen and carries 312 keys', () => {
  const src = fs.readFileSync(path.join(treeDir, 'copy_gen.js'), 'utf8');
  assert.match(src.split('\n')[0], /^\/\/ Generated from .*copy\.txt .*do not edit/);
  assert.equal(src.split('\n')[1], "'use strict';");
  assert.ok(Object.isFrozen(TEXT));
  const keys = Object.keys(TEXT);
  assert.equal(keys.length, 312);
  assert.equal(keys[0], 'title');
  assert.equal(keys[301], 'secretWindowsNote');
  const plurals = keys.filter((k) => typeof TEXT[k] !== 'string');
  assert.deepEqual(plurals, ['countFights', 'countReports', 'countCharacters', 'statusHeldTimes']);
  for (const k of plurals) {
    assert.ok(Object.isFrozen(TEXT[k]));
    assert.deepEqual(Object.keys(TEXT[k]), ['count', 'one', 'other']);
  }
  assert.deepEqual({ ...TEXT.statusHeldTimes }, { count: 'attempts', one: '1 time', other: '{attempts} times' });
  assert.equal(TEXT.joint, ' \u00b7 ');
  assert.equal(TEXT.footerSite, 'quorvane.com');
  for (const k of keys) {
    const v = TEXT[k];
    for (const t of typeof v === 'string' ? [v] : [v.one, v.other]) {
      assert.ok(t.length > 0, k);
      assert.ok(!t.includes('@SITE_HOST@'), k);
    }
  }
});

test('COPY reads the 198 page keys and none of the program-only ones', () => {
  const read = new Set(COPY.keys);
  for (const k of read) assert.ok(k in TEXT, k);
  const expected = Object.keys(TEXT).filter((k) => !NOT_READ_BY_PAGE(k));
  assert.equal(expected.length, 198);
  assert.deepEqual([...read].sort(), expected.sort());
});

test('every COPY member resolves to words', () => {
  const samples = [1, 2, 0, { fight: 3, attempts: 2 }];
  (function walk(o, where) {
    for (const [name, v] of Object.entries(o)) {
      if (name === 'keys' || name === 'fill' || name === 'count') continue;
      if (typeof v === 'function') {
        const out = v(...samples);
        assert.equal(typeof out, 'string', where + name);
        assert.ok(out.length > 0 && !out.includes('undefined'), where + name);
      } else if (typeof v === 'object') {
        walk(v, where + name + '.');
      } else {
        assert.equal(typeof v, 'string', where + name);
        assert.ok(v.length > 0, where + name);
      }
    }
  })(COPY, 'COPY.');
  assert.ok(Object.isFrozen(COPY) && Object.isFrozen(COPY.status.rows));
});

test('fill and count', () => {
  assert.equal(COPY.fill('{a} and {b} and {a1}', { a: 'x', a1: 3 }), 'x and {b} and 3');
  assert.equal(COPY.fill('{1x} {a}', { a: '{b}', b: 'no' }), '{1x} {b}');
  assert.equal(COPY.count(TEXT.countFights, 0), '0 fights');
  assert.equal(COPY.count(TEXT.countFights, 1), '1 fight');
  assert.equal(COPY.count(TEXT.statusHeldTimes, 4), '4 times');
});

test('members with arguments', () => {
  const cases = [
    [COPY.footer.version('0.2.66'), 'Companion 0.2.66'],
    [COPY.status.figFights(1), 'fight uploaded'],
    [COPY.status.figFights(0), 'fights uploaded'],
    [COPY.status.held({ fight: 3, attempts: 2 }),
      'Fight 3 failed 2 times and retries on its own; the rest wait behind it.'],
    [COPY.status.held({ kind: 'raw', attempts: 1 }),
      'The raw log failed 1 time and retries on its own; the rest wait behind it.'],
    [COPY.status.logWritten('5 min ago'), 'Log written 5 min ago'],
    [COPY.status.uploadingFights(3), 'Uploading 3 fights\u2026'],
    [COPY.status.lastSyncSent(1, 'just now'), '1 character, just now'],
    [COPY.status.credit.credited('Anna'), 'credited to Anna'],
    [COPY.status.checked('2 min ago'), 'Checked 2 min ago'],
    [COPY.reports.fights(1), '1 fight'],
    [COPY.reports.band(12, 1), '12 reports \u00b7 1 fight from this PC'],
    [COPY.device.signedOutBar('Anna'),
      'Your sign-in as Anna is no longer valid. Sign in again to keep uploading.'],
    [COPY.device.signedOutBar(''), TEXT.deviceSignedOutBar],
    [COPY.device.countdown(9, 5), 'Expires in 9:05'],
    [COPY.device.countdown(0, 59), 'Expires in 0:59'],
    [COPY.device.connectedAs('Anna'), 'Connected as Anna'],
    [COPY.device.connectedAs(''), 'Connected'],
    [COPY.device.uploadedValue(1, 2), '1 report, 2 fights'],
    [COPY.settings.characterAutoNow('Thrall'), 'Automatic (currently Thrall)'],
    [COPY.settings.savedVisibility('private'),
      'Saved. New reports will be private. The report in progress keeps its setting.'],
    [COPY.install.setup.titleUpgrade, TEXT.installSetupTitleUpgrade],
    [COPY.install.steps.register, TEXT.installStepsRegister],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});
