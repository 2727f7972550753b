// Status snapshots for the page tests, shaped as the companion writes them.
// snapshot(kind, changes) gives a fresh copy with the changes merged in
// (objects merged one level deep). Their times are set from the pages'
// fixed "now" (T0, 21:00 UTC), so a page shows the same words on any day.
'use strict';
const { T0 } = require('./browser.js');

const SITE = 'https://quorvane.com';
const MIN = 60 * 1000;
const at = (offset) => new Date(T0 + offset).toISOString();

function base() {
  return {
    app_version: '0.2.66',
    engine_version: '0.6.5',
    paired: true,
    account_label: 'Anna#1234',
    device_name: 'RAID-PC',
    headline: { key: 'ready', tone: 'off', title: 'Ready', sub: 'Waiting for a combat log. Turn /combatlog on in game.' },
    connect: { state: 'idle', trouble: false },
    token_backend: 'keychain',
    token_backend_name: 'Windows Credential Manager',
    api_base_url: 'https://api.quorvane.com',
    site_base_url: SITE,
    visibility: 'unlisted',
    detected_character: '',
    installs: [{
      path: 'C:\\Program Files (x86)\\World of Warcraft\\_forever_',
      flavor: '_forever_',
      flavor_name: 'WoW Forever',
      watching: true,
      added: false,
      advanced_logging: true,
      advanced_logging_known: true,
      advanced_logging_help: 'Turn it on in Options > System > Network > Advanced Combat Logging, then relog.',
    }],
    unusable_folders: [],
    watch_pending: false,
    pipeline: { logging: false, fights: 0, offset: 0, queued: 0, queued_fights: 0 },
    reports: [],
    characters: [
      { name: 'Thrall', ruleset: 'hardcore', region: 'us' },
      { name: 'Jaina', ruleset: 'normal', region: 'eu' },
    ],
    characters_left_out: 0,
    addon_skipped: [],
    update_staged: false,
    updated_to: '',
    addon_line: 'Addon seen 5 min ago',
    addon_never: false,
    addon_stale: false,
    last_sync: { state: 'none', line: 'No characters sent yet. In game, log out once.' },
    credit: { state: 'none' },
    keep_addon_updated: true,
    addon_update: { enabled: true, lines: [], offers: [] },
  };
}

// A logging report whose uploads are behind for `cause`, since 20:10.
function behindKind(cause, tone, why, sub) {
  const line = 'Uploads behind since 20:10 \u00b7 ' + why;
  return {
    behind: { cause, tone, since: at(-50 * MIN), line },
    headline: { key: 'behind', tone, title: line, sub },
    pipeline: {
      logging: true, report_key: '20261219T200000-abc', report_id: 'r42', fights: 66, offset: 3600000,
      queued: 70, queued_fights: 60, last_append: at(-1 * MIN), held: { kind: 'fight', fight: 7, attempts: 12 },
    },
    reports: [{
      key: '20261219T200000-abc', report_id: 'r42', zone: 'Molten Core', fights: 66,
      started_at: at(-60 * MIN), done: false, url: SITE + '/reports/r42',
      credit: { name: 'Anna', state: 'credited' }, uploaded: 6,
    }],
    credit: { name: 'Anna', state: 'credited' },
  };
}

const KINDS = {
  ready: {},
  unpaired: {
    paired: false,
    account_label: '',
    headline: {
      key: 'not_connected', tone: 'bad', title: 'Not connected', sub: 'Nothing is uploading until you sign in.',
      action: { label: 'Sign in with Battle.net', page: 'device' },
    },
  },
  logging: {
    headline: { key: 'logging', tone: 'on', title: 'Logging', sub: 'Uploading your fights as they end · logging as Anna' },
    pipeline: {
      logging: true, report_key: '20261219T200000-abc', report_id: 'r42', fights: 5, offset: 1000,
      queued: 2, queued_fights: 2, last_append: at(-30 * MIN),
    },
    reports: [{
      key: '20261219T200000-abc', report_id: 'r42', zone: 'Molten Core', fights: 5,
      started_at: at(-60 * MIN), done: false, url: SITE + '/reports/r42',
      credit: { name: 'Anna', state: 'credited' },
    }],
    credit: { name: 'Anna', state: 'credited' },
  },
  // Uploads behind: the site fails, cannot be reached, the disk is full,
  // the log cannot be read, the queue cannot be written; signed out by the
  // site with fights waiting. Shaped as the program
  // words them (status.cpp).
  behind: behindKind('server', 'warn', 'the site is having trouble',
    'The site had a problem. Your fights wait on this PC and upload by themselves once it recovers.'),
  offline: behindKind('offline', 'warn', 'the site cannot be reached',
    'Your fights wait on this PC and upload by themselves once the site answers.'),
  disk_full: behindKind('disk_full', 'bad', 'the disk is full',
    'Free some space on the drive. The companion goes on from where it stopped, and nothing in the combat log is lost.'),
  log_unreadable: behindKind('log_unreadable', 'bad', 'the combat log cannot be read',
    'The companion keeps trying. Nothing is lost while the game keeps the file.'),
  queue_unwritable: behindKind('queue_unwritable', 'bad', 'fights cannot be saved on this PC',
    'The companion cannot write to its data folder and keeps trying. Details are in logs/companion.log.'),
  signed_out: {
    paired: false,
    account_label: '',
    signed_out: { reason: 'revoked', account_label: 'Anna#1234', at: at(-90 * MIN) },
    behind: {
      cause: 'signed_out', tone: 'bad', since: at(-90 * MIN),
      line: 'Signed out by the site \u00b7 uploads behind since 19:30',
    },
    headline: {
      key: 'signed_out', tone: 'bad', title: 'Signed out by the site \u00b7 uploads behind since 19:30',
      sub: 'This computer was removed from your account, or the account was reset. Nothing uploads until you sign in again.',
      action: { label: 'Sign in with Battle.net', page: 'device' },
    },
    pipeline: {
      logging: true, report_key: '20261219T200000-abc', fights: 4, offset: 1000,
      queued: 6, queued_fights: 4, last_append: at(-1 * MIN),
    },
    reports: [{
      key: '20261219T200000-abc', fights: 4, started_at: at(-60 * MIN), done: false,
      credit: { name: 'Anna', state: 'unmatched' }, uploaded: 0,
    }],
    credit: { name: 'Anna', state: 'unmatched' },
  },
  signing: {
    paired: false,
    account_label: '',
    headline: {
      key: 'connecting', tone: 'off', title: 'Waiting for you to sign in…', sub: 'Finish in your browser.',
      action: { label: 'Show the sign-in', page: 'device' },
    },
    connect: { state: 'waiting', user_code: 'WXYZ-1234', url: SITE + '/connect/abc', trouble: false },
  },
};

function snapshot(kind, changes) {
  const s = base();
  for (const patch of [KINDS[kind || 'ready'], changes || {}]) {
    for (const [k, v] of Object.entries(patch)) {
      s[k] = v && typeof v === 'object' && !Array.isArray(v) && s[k] && typeof s[k] === 'object' && !Array.isArray(s[k])
        ? Object.assign({}, s[k], v)
        : v;
    }
  }
  return JSON.parse(JSON.stringify(s));
}

// Every state in which the headline says uploads are behind.
const BEHIND = ['behind', 'offline', 'disk_full', 'log_unreadable', 'queue_unwritable', 'signed_out'];

module.exports = { snapshot, SITE, BEHIND, at };
