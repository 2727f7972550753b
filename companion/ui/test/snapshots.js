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

module.exports = { snapshot, SITE };
