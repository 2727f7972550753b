// The Windows program's life under Wine, as a user lives it: the setup from
// a Downloads folder, the self-update from a signed release feed, the
// uninstall that Apps & Features runs, and a start-up that fails. Each case
// (the first argument: setup, update, uninstall or startfail) starts the
// real quorvane-companion.exe (for the update, quorvane-companion-feedtest,
// the same program with the test's feed and key) in a Wine prefix of its
// own: a copy of the build's, without the data folder, installation,
// registry values and credential that earlier runs left there.
//
// The program has no web view in this build, so its setup and uninstall
// page opens in the browser: Wine's winebrowser starts the program that the
// prefix's HKCU\Software\Wine\WineBrowser "Browsers" names, here a script
// of the test's that writes down the address. The test drives that page in
// Debian's Chromium (playwright-core), as the user would.
//
// Environment (set by CTest): QV_WINE, QV_WINE_PREFIX (the prefix to copy),
// QV_COMPANION, QV_FEEDTEST, QV_FAKE_SITE, QV_BOX_READER, QV_UI_TREE (the
// page tree, for the page's words). Exits 0 when every check passes, 1
// otherwise.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const MODE = process.argv[2];
const LIMIT_MS = 280_000;
const TOKEN = 'qvd_fake-device-token'; // the token the fake site accepts
const CREDENTIAL = 'Quorvane Companion:device-token';
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const CREDENTIAL_KEY = `HKCU\\Software\\Wine\\Credential Manager\\Generic: ${CREDENTIAL}`;

const env = process.env;
const WINE = env.QV_WINE || 'wine';
const WINESERVER = path.join(path.dirname(fs.realpathSync(which(WINE))), 'wineserver');
const CHROMIUM = env.QV_CHROMIUM || '/usr/bin/chromium';
const TEXT = require(path.join(env.QV_UI_TREE || '', 'copy_gen.js'));
const started = [];
let tmp = '';
let prefix = '';
let browser = null;
const t0 = Date.now();
const timings = [];

function which(name) {
  if (name.includes('/')) return name;
  for (const dir of (env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    if (fs.existsSync(p)) return p;
  }
  throw new Error(`${name} is not on PATH`);
}

const winPath = (p) => 'Z:' + p.replaceAll('/', '\\');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (what) => timings.push(`${what} at ${((Date.now() - t0) / 1000).toFixed(1)} s`);

function wineEnv(extra = {}) {
  const e = { ...env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', ...extra };
  for (const [k, v] of Object.entries(extra)) if (v === undefined) delete e[k];
  return e;
}

// Starts a Windows program; `run.out`, `run.err` collect its output and
// `run.exited` resolves with its exit.
function startWine(exe, args, { extra = {}, cwd, keepStdin = false } = {}) {
  const child = spawn(WINE, [exe, ...args], { env: wineEnv(extra), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  const run = { name: path.basename(exe), child, out: '', err: '' };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdout.on('data', (c) => (run.out += c));
  child.stderr.on('data', (c) => (run.err += c));
  if (!keepStdin) child.stdin.end();
  started.push(run);
  return run;
}

// The run's exit, or null when it has not ended within `ms`.
const exitedWithin = (run, ms) => Promise.race([run.exited, sleep(ms).then(() => null)]);

async function runWine(exe, args, options) {
  const run = startWine(exe, args, options);
  return { ...(await run.exited), out: run.out, err: run.err };
}

async function until(what, fn, ms = 30_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${last})`);
    await sleep(150);
  }
}

function endAll() {
  for (const r of started) {
    if (r.child.exitCode === null && r.child.signalCode === null) r.child.kill('SIGKILL');
  }
  if (prefix && fs.existsSync(prefix)) spawnSync(WINESERVER, ['-k'], { env: wineEnv(), stdio: 'ignore' });
}

function startReaper() {
  const script = `while kill -0 ${process.pid} 2>/dev/null; do sleep 1; done; ` +
    `[ -d "$WINEPREFIX" ] || exit 0; "${WINESERVER}" -k; "${WINESERVER}" -w; rm -rf "$WINEPREFIX"`;
  spawn('sh', ['-c', script], { env: wineEnv(), detached: true, stdio: 'ignore' }).unref();
}

// The test's Wine prefix: a copy of the build's without the temporary
// folders that the stage's other programs fill meanwhile, and without what
// any earlier run of the program left: its data folder, installation,
// shortcut, registry values and credential. The browser is the test's
// recorder.
function makePrefix() {
  prefix = path.join(tmp, 'wineprefix');
  const template = env.QV_WINE_PREFIX;
  assert.ok(template && fs.existsSync(path.join(template, 'system.reg')), `no Wine prefix at ${template}`);
  fs.mkdirSync(prefix);
  const cp = spawnSync('sh', ['-c', 'tar -C "$1" --exclude="./drive_c/users/*/Temp/*" ' +
    '--exclude="./drive_c/users/*/AppData/Local/Temp/*" ' +
    '--exclude="./drive_c/users/*/AppData/Roaming/Quorvane" ' +
    '--exclude="./drive_c/users/*/AppData/Local/Programs/Quorvane" ' +
    '--exclude="./drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvane.lnk" ' +
    '-cf - . | tar -C "$2" -xf -', 'sh', template, prefix]);
  assert.equal(cp.status, 0, `copy the Wine prefix: ${cp.stderr}`);
  const user = fs.readdirSync(path.join(prefix, 'drive_c', 'users')).find((u) => u !== 'Public');
  assert.ok(user, 'the prefix has a user');
  const home = path.join(prefix, 'drive_c', 'users', user);
  // Wine links the profile's Downloads to the host's own folder: this
  // prefix gets a folder of its own instead.
  const downloads = path.join(home, 'Downloads');
  if (fs.lstatSync(downloads, { throwIfNoEntry: false })?.isSymbolicLink()) fs.unlinkSync(downloads);
  fs.mkdirSync(downloads, { recursive: true });
  const browserScript = path.join(tmp, 'browser.sh');
  fs.writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(tmp, 'opened.txt')}'\n`, { mode: 0o755 });
  const reg = path.join(tmp, 'clean.reg');
  fs.writeFileSync(reg, [
    'REGEDIT4', '',
    `[-${UNINSTALL_KEY.replace('HKCU', 'HKEY_CURRENT_USER')}]`, '',
    `[${RUN_KEY.replace('HKCU', 'HKEY_CURRENT_USER')}]`, '"Quorvane"=-', '',
    `[-${CREDENTIAL_KEY.replace('HKCU', 'HKEY_CURRENT_USER')}]`, '',
    '[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]', `"Browsers"="${browserScript}"`, '',
  ].join('\r\n'));
  const r = spawnSync(WINE, ['regedit', '/S', winPath(reg)], { env: wineEnv(), stdio: 'ignore' });
  assert.equal(r.status, 0, 'regedit');
  return {
    user,
    home,
    appData: path.join(home, 'AppData', 'Roaming', 'Quorvane'),
    install: path.join(home, 'AppData', 'Local', 'Programs', 'Quorvane'),
    shortcut: path.join(home, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Quorvane.lnk'),
    downloads,
    win: (p) => 'C:' + p.slice(path.join(prefix, 'drive_c').length).replaceAll('/', '\\'),
  };
}

// The addresses the program opened in the "browser", in order.
function opened() {
  const f = path.join(tmp, 'opened.txt');
  return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
}

async function nextOpened(what, from, match) {
  return until(what, () => opened().slice(from).find((u) => match.test(u)), 60_000);
}

// The values of a registry key: name -> [type, data]; null when the key
// is missing.
function regQuery(key, value) {
  const args = ['reg', 'query', key];
  if (value) args.push('/v', value);
  const r = spawnSync(WINE, args, { env: wineEnv(), encoding: 'utf8' });
  if (r.status !== 0) return null;
  const values = {};
  for (const line of r.stdout.split(/\r?\n/)) {
    const m = /^\s{2,}(\S.*?)\s{2,}(REG_\w+)\s{2,}(.*)$/.exec(line) || /^\s{2,}(\S.*?)\s{2,}(REG_\w+)$/.exec(line);
    if (m) values[m[1]] = [m[2], m[3] ?? ''];
  }
  return values;
}

// The page the program opened, in Chromium; `errors` collects the page's
// own failures.
async function openPage(url) {
  if (!browser) {
    const root = typeof process.getuid === 'function' && process.getuid() === 0;
    const benv = { ...env };
    delete benv.LD_PRELOAD;
    browser = await chromium.launch({ executablePath: CHROMIUM, args: root ? ['--no-sandbox'] : [], env: benv });
  }
  const ctx = await browser.newContext({ viewport: { width: 660, height: 400 } });
  const page = await ctx.newPage();
  const errors = [];
  const titles = []; // every title the page showed, in order (it may close itself)
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/.test(m.text())) errors.push(m.text()); });
  await page.exposeBinding('qvSawTitle', (source, t) => { if (titles[titles.length - 1] !== t) titles.push(t); });
  await page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      const title = document.getElementById('move-title');
      new MutationObserver(() => window.qvSawTitle(title.textContent)).observe(title, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(url);
  return { page, errors, titles, close: () => ctx.close() };
}

const text = (page, sel) => page.locator(sel).first().innerText();

// Answers the page's question: the toggle set to `toggle`, then the press;
// resolves once the page has shown its done words (it may close itself
// right after). Checks the words asked and the toggle shown.
async function answer(url, { title, toggleShown, toggle, done }) {
  const { page, errors, titles, close } = await openPage(url);
  try {
    await until(`the page's words "${title}"`, async () => (await text(page, '#move-title')) === title);
    assert.equal(await page.locator('#move-login').isChecked(), toggleShown, `the toggle of "${title}"`);
    if (toggle !== toggleShown) await page.click('#move-login');
    await page.click('#move');
    await until(`the done words "${done}" (${JSON.stringify(titles)})`, () => titles.includes(done), 60_000);
    assert.deepEqual(errors, [], 'the page ran without errors');
  } finally {
    await close();
  }
}

// The setup: the program named as a setup download, started from the
// Downloads folder, answered in its page. Resolves with the setup's run
// once it has ended.
async function runSetup(f, exe, { upgrade, startupShown, startup, extra }) {
  fs.mkdirSync(f.downloads, { recursive: true });
  const setupExe = path.join(f.downloads, 'Quorvane-Setup.exe');
  fs.copyFileSync(exe, setupExe);
  const from = opened().length;
  const setup = startWine(f.win(setupExe), [], { extra, cwd: f.downloads });
  const url = await nextOpened('the setup page', from, /\/install\.html\?mode=setup&bridge=/);
  const S = TEXT;
  await answer(url, {
    title: upgrade ? S.installSetupTitleUpgrade : S.installSetupTitle,
    toggleShown: startupShown,
    toggle: startup,
    done: upgrade ? S.installSetupDoneUpgrade : S.installSetupDone,
  });
  const end = await exitedWithin(setup, 20_000);
  assert.deepEqual(end, { code: 0, signal: null }, `the setup ended: ${setup.err}`);
  return setup;
}

// What a setup leaves: the program in the install folder, every value of
// the Apps & Features entry, the Start menu shortcut, the Run value per the
// choice.
function checkInstalled(f, exe, { startup, version = '0.2.66' }) {
  const installed = path.join(f.install, 'quorvane-companion.exe');
  assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(exe)), 'the program is in the install folder');
  const winExe = f.win(installed);
  const size = fs.statSync(installed).size;
  const entry = regQuery(UNINSTALL_KEY);
  assert.ok(entry, 'the Apps & Features entry exists');
  assert.deepEqual(entry, {
    DisplayName: ['REG_SZ', 'Quorvane'],
    DisplayIcon: ['REG_SZ', winExe],
    DisplayVersion: ['REG_SZ', version],
    Publisher: ['REG_SZ', 'Quorvane'],
    InstallLocation: ['REG_SZ', f.win(f.install)],
    UninstallString: ['REG_SZ', `"${winExe}" -uninstall`],
    URLInfoAbout: ['REG_SZ', entry.URLInfoAbout?.[1] ?? '(missing)'],
    NoModify: ['REG_DWORD', '0x1'],
    NoRepair: ['REG_DWORD', '0x1'],
    EstimatedSize: ['REG_DWORD', '0x' + Math.ceil(size / 1024).toString(16)],
  });
  assert.match(entry.URLInfoAbout[1], /^https:\/\/\S+$/, 'URLInfoAbout');
  const link = fs.readFileSync(f.shortcut);
  assert.equal(link.readUInt32LE(0), 0x4c, 'the Start menu shortcut is a shell link');
  assert.ok(link.includes(Buffer.from('quorvane-companion.exe', 'utf16le')) || link.includes(Buffer.from('quorvane-companion.exe')),
    'the shortcut names the installed program');
  const run = regQuery(RUN_KEY, 'Quorvane');
  if (startup) assert.deepEqual(run, { Quorvane: ['REG_SZ', `"${winExe}"`] }, 'the Run value');
  else assert.equal(run, null, 'no Run value');
}

// The installed program's page answers: its address came through the
// browser, its status over loopback.
async function checkServing(from) {
  const url = await nextOpened('the installed program\'s page', from, /^http:\/\/127\.0\.0\.1:\d+\/[\w-]{32}\/$/);
  const res = await until('the status', async () => {
    const r = await fetch(url + 'api/status');
    return r.status === 200 && r;
  });
  const body = await res.json();
  assert.equal(body.ok, true);
  assert.equal(body.data.app_version !== undefined || body.data.version !== undefined, true);
  return url;
}

function taskkill(image) {
  return spawnSync(WINE, ['taskkill', '/F', '/IM', image], { env: wineEnv(), encoding: 'utf8' });
}

async function waitGone(image) {
  await until(`${image} to end`, () => {
    const r = spawnSync(WINE, ['tasklist'], { env: wineEnv(), encoding: 'utf8' });
    return r.status === 0 && !r.stdout.toLowerCase().includes(image.toLowerCase());
  }, 20_000);
}

// --- setup ---------------------------------------------------------------

async function caseSetup() {
  const f = makePrefix();
  startReaper();
  const exe = env.QV_COMPANION;
  // A first setup, starting with Windows: the installed program starts and
  // serves its page.
  let from = opened().length;
  await runSetup(f, exe, { upgrade: false, startupShown: true, startup: true });
  note('first setup done');
  checkInstalled(f, exe, { startup: true });
  const url = await checkServing(from);
  note('installed program serving');
  // A second launch opens the running one's page and ends.
  from = opened().length;
  const second = startWine(f.win(path.join(f.install, 'quorvane-companion.exe')), [], { cwd: f.home });
  assert.deepEqual(await exitedWithin(second, 30_000), { code: 0, signal: null }, `the second launch: ${second.err}`);
  assert.equal(await nextOpened('the running page again', from, /./), url, 'the second launch opened the running page');
  // A second setup over it is an upgrade: the update words, the toggle as
  // the Run value says; this time without starting with Windows. The
  // running copy is ended first (Wine's taskkill has no /FI filter, so the
  // setup's own stop step cannot end it here).
  assert.equal(taskkill('quorvane-companion.exe').status, 0);
  await waitGone('quorvane-companion.exe');
  from = opened().length;
  await runSetup(f, exe, { upgrade: true, startupShown: true, startup: false });
  note('second setup done');
  checkInstalled(f, exe, { startup: false });
  await checkServing(from);
  taskkill('quorvane-companion.exe');
}

// --- update --------------------------------------------------------------

// A minisign key pair of the test's (Debian's minisign, no password).
function makeKeys() {
  const dir = fs.mkdtempSync(path.join(tmp, 'keys-'));
  const pub = path.join(dir, 'test.pub');
  const sec = path.join(dir, 'test.key');
  const r = spawnSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { encoding: 'utf8' });
  assert.equal(r.status, 0, `minisign -G: ${r.stderr}`);
  const sign = (bytes) => {
    const file = path.join(dir, `f-${Math.random().toString(36).slice(2)}`);
    fs.writeFileSync(file, bytes);
    const s = spawnSync('minisign', ['-S', '-s', sec, '-m', file, '-x', file + '.minisig'], { encoding: 'utf8' });
    assert.equal(s.status, 0, `minisign -S: ${s.stderr}`);
    return fs.readFileSync(file + '.minisig');
  };
  return { pub: fs.readFileSync(pub, 'utf8').trim().split('\n').pop(), sign };
}

// The release feed on 127.0.0.1: the companion family's manifest and files
// as the test publishes them; every other family has no release.
async function startFeed() {
  const files = new Map();
  let manifest = null;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/dl/companion/latest.json' && manifest) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (files.has(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(files.get(url.pathname));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const NAME = 'quorvane-companion_windows_amd64.exe';
  return {
    base: base + '/dl',
    publish(tag, bytes, sig) {
      files.set(`/dl/companion/${NAME}`, bytes);
      files.set(`/dl/companion/${NAME}.minisig`, sig);
      manifest = {
        schema: 1, family: 'companion', tag_name: tag,
        assets: [NAME, NAME + '.minisig'].map((name) => ({ name, browser_download_url: `${base}/dl/companion/${name}` })),
      };
    },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
  };
}

// The fake site, for a paired device (the update check runs only then).
async function startSite() {
  // Its control lines come on standard input, which stays open.
  const site = startWine(env.QV_FAKE_SITE, ['-limit', String(LIMIT_MS / 1000 + 30)], { keepStdin: true });
  const m = await until('the fake site\'s address', () => /^site (http:\S+)\r?$/m.exec(site.out));
  site.url = m[1];
  return site;
}

function writeConfig(home, siteURL) {
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, 'config.json'), JSON.stringify({
    api_base_url: siteURL, site_base_url: siteURL, device_token: TOKEN, wow_paths: [], report_visibility: 'public',
  }, null, 2) + '\n');
}

// The program at another version: its version text replaced, byte for
// byte, everywhere it stands (a build that reports, and is, `version`).
function atVersion(bytes, version) {
  const from = Buffer.from('0.2.66');
  const to = Buffer.from(version);
  assert.equal(to.length, from.length);
  const out = Buffer.from(bytes);
  let n = 0;
  for (let i = out.indexOf(from); i >= 0; i = out.indexOf(from, i + 1)) {
    to.copy(out, i);
    n++;
  }
  assert.ok(n > 0, 'the program holds its version');
  return out;
}

// The records of a log file, parsed.
function logRecords(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split(/\r?\n/).filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
}

async function caseUpdate() {
  const f = makePrefix();
  startReaper();
  const exe = env.QV_FEEDTEST;
  const keys = makeKeys();
  const other = makeKeys();
  const feed = await startFeed();
  const site = await startSite();
  const feedEnv = { QV_TEST_FEED_BASE: feed.base, QV_TEST_RELEASE_KEY: keys.pub };
  const installed = path.join(f.install, 'quorvane-companion.exe');
  const old = fs.readFileSync(exe);

  // Installed by its setup; the copy the setup starts is ended once it has
  // opened its page (so that nothing it started opens one later).
  const from = opened().length;
  await runSetup(f, exe, { upgrade: false, startupShown: true, startup: false, extra: feedEnv });
  checkInstalled(f, exe, { startup: false });
  await checkServing(from);
  taskkill('quorvane-companion.exe');
  await waitGone('quorvane-companion.exe');
  note('installed');

  // From here on the program runs from the folder `work` with the data
  // folder "rel", relative to its working folder: a relaunch in another
  // folder would find another data folder.
  const work = path.join(tmp, 'work');
  const home = path.join(work, 'rel');
  writeConfig(home, site.url);
  const update = path.join(home, 'update');
  const log = path.join(home, 'logs', 'companion.log');
  const launch = (args, extra = {}) =>
    startWine(f.win(installed), args, { cwd: work, extra: { ...feedEnv, QV_COMPANION_HOME: 'rel', ...extra } });
  const logged = (msg, from) => logRecords(log).slice(from).find((r) => r.msg === msg);
  const logSize = () => logRecords(log).length;

  // A launch stages the newer release.
  const v67 = atVersion(old, '0.2.67');
  feed.publish('companion-v0.2.67', v67, keys.sign(v67));
  // (Headless, as every launch from here: only a launch that lost its
  // arguments would open a page.)
  let mark = logSize();
  launch(['-headless']);
  await until('the update to be staged', () => logged('staged an update', mark), 60_000);
  assert.ok(fs.readFileSync(path.join(update, 'pending')).equals(v67), 'the staged file is the release');
  taskkill('quorvane-companion.exe');
  await waitGone('quorvane-companion.exe');
  note('staged');

  // The next launch swaps it in, keeps the old build as .previous and
  // starts the new one with the same arguments in the same folder.
  mark = logSize();
  const openedBefore = opened().length;
  const swapping = launch(['-headless']);
  assert.deepEqual(await exitedWithin(swapping, 60_000), { code: 0, signal: null },
    `the swapping launch ended: ${swapping.err.slice(-3000)}`);
  assert.ok(fs.readFileSync(installed).equals(v67), 'the new build is installed');
  assert.ok(fs.readFileSync(installed + '.previous').equals(old), 'the old build is kept as .previous');
  assert.equal(fs.existsSync(path.join(update, 'pending')), false, 'the staged files are cleared');
  assert.equal(fs.existsSync(path.join(update, 'pending.minisig')), false);
  const relaunched = await until('the new build to start in the same folder', () =>
    logRecords(log).slice(mark).find((r) => r.msg === 'launching' && r.version === '0.2.67'), 30_000);
  await until('the new build to run', () => logged('the companion is running', mark), 30_000);
  await until('Apps & Features to show the new version', () => regQuery(UNINSTALL_KEY)?.DisplayVersion?.[1] === '0.2.67');
  assert.ok(logged('installed the staged update; starting the new build', mark));
  await sleep(3000);
  assert.equal(opened().length, openedBefore, 'the relaunch kept -headless: it opened no page');
  taskkill('quorvane-companion.exe');
  await waitGone('quorvane-companion.exe');
  note(`swapped in (pid ${relaunched.pid})`);

  // Refused, and the install left as it was: at start-up a staged file of
  // another platform and one with a bad signature; from the feed a release
  // signed with another key and one that is another platform's program.
  const elf = Buffer.concat([Buffer.from('7f454c46020101', 'hex'), Buffer.alloc(57), Buffer.from('rest')]);
  elf.writeUInt16LE(3, 16);
  elf.writeUInt16LE(62, 18);
  const v68 = atVersion(old, '0.2.68');
  const refusals = [
    { staged: [elf, keys.sign(elf)], stagedWhy: 'the staged update is a Linux program for amd64, not a Windows program for amd64',
      feed: ['companion-v0.2.68', v68, other.sign(v68)], feedWhy: 'release companion-v0.2.68: the signature does not verify' },
    { staged: [v68, other.sign(v68)], stagedWhy: 'the signature does not verify',
      feed: ['companion-v0.2.69', elf, keys.sign(elf)],
      feedWhy: 'release companion-v0.2.69: quorvane-companion_windows_amd64.exe is a Linux program for amd64, not a Windows program for amd64' },
  ];
  for (const r of refusals) {
    fs.writeFileSync(path.join(update, 'pending'), r.staged[0]);
    fs.writeFileSync(path.join(update, 'pending.minisig'), r.staged[1]);
    feed.publish(...r.feed);
    mark = logSize();
    launch(['-headless']);
    const failed = await until('the refused release', () => logged('the update check failed', mark), 60_000);
    assert.ok(failed.err.startsWith(r.feedWhy), `${failed.err} starts with ${r.feedWhy}`);
    const kept = logged('the staged update was not installed; staying on this build', mark);
    assert.ok(kept && kept.err.startsWith(r.stagedWhy), `${kept && kept.err} starts with ${r.stagedWhy}`);
    assert.equal(fs.existsSync(path.join(update, 'pending')), false, 'the refused staged file is deleted');
    assert.ok(fs.readFileSync(installed).equals(v67), 'the install is unchanged');
    taskkill('quorvane-companion.exe');
    await waitGone('quorvane-companion.exe');
  }
  note('refusals');

  // A kill at a step of the swap leaves an install that starts: before the
  // running build is moved aside, and once the swap is done but before the
  // new build started.
  const v70 = atVersion(old, '0.2.70');
  for (const [kill, build, want] of [[{ QV_TEST_KILL_AT_RENAME: '1' }, v70, v67], [{ QV_TEST_KILL_AFTER_SWAP: '1' }, atVersion(old, '0.2.71'), null]]) {
    const what = JSON.stringify(kill);
    fs.writeFileSync(path.join(update, 'pending'), build);
    fs.writeFileSync(path.join(update, 'pending.minisig'), keys.sign(build));
    const killed = launch(['-headless'], kill);
    const end = await exitedWithin(killed, 60_000);
    assert.ok(end && end.code !== 0, `${what}: the launch was killed: ${JSON.stringify(end)}`);
    const now = fs.readFileSync(installed);
    assert.ok(now.equals(want || build), `${what}: the program at the install path`);
    // The next launch starts (and finishes the update when it was cut short).
    mark = logSize();
    launch(['-headless']);
    await until(`${what}: the next launch to run`, () => logged('the companion is running', mark), 60_000);
    const running = logRecords(log).slice(mark).filter((r) => r.msg === 'launching').pop();
    assert.equal(running.version, want ? '0.2.70' : '0.2.71', `${what}: the build that runs`);
    assert.ok(fs.readFileSync(installed).equals(build), `${what}: the update is in`);
    assert.equal(fs.existsSync(path.join(update, 'pending')), false, `${what}: nothing staged any more`);
    taskkill('quorvane-companion.exe');
    await waitGone('quorvane-companion.exe');
  }
  note('kills');
  const left = fs.readdirSync(f.install).sort();
  console.log(`install folder after the kills: ${left.join(', ')}`);
  await feed.close();
  site.child.stdin.write('quit\n');
}

// --- uninstall ------------------------------------------------------------

async function caseUninstall() {
  const f = makePrefix();
  startReaper();
  const exe = env.QV_COMPANION;
  const site = await startSite();
  const installed = path.join(f.install, 'quorvane-companion.exe');
  for (const keep of [true, false]) {
    // Installed and run once: its settings in the data folder, its device
    // token moved into the credential store.
    writeConfig(f.appData, site.url);
    const from = opened().length;
    await runSetup(f, exe, { upgrade: false, startupShown: true, startup: true });
    await checkServing(from);
    await until('the token in the credential store', () => regQuery(CREDENTIAL_KEY) !== null);
    // (Wine's taskkill has no /FI filter: the uninstall's stop step cannot
    // end the running copy here.)
    taskkill('quorvane-companion.exe');
    await waitGone('quorvane-companion.exe');

    // Apps & Features runs the entry's uninstall command.
    const command = regQuery(UNINSTALL_KEY).UninstallString[1];
    assert.equal(command, `"${f.win(installed)}" -uninstall`);
    const pageFrom = opened().length;
    const uninstall = startWine(f.win(installed), ['-uninstall'], { cwd: f.home });
    const url = await nextOpened('the uninstall page', pageFrom, /\/install\.html\?mode=uninstall&bridge=/);
    await answer(url, {
      title: TEXT.installUninstallTitle, toggleShown: true, toggle: keep, done: TEXT.installUninstallDone,
    });
    const end = await exitedWithin(uninstall, 20_000);
    assert.deepEqual(end, { code: 0, signal: null }, `the uninstall ended: ${uninstall.err}`);
    await until('the install folder to be removed after the uninstall ended', () => !fs.existsSync(f.install), 30_000);
    assert.equal(fs.existsSync(f.shortcut), false, 'the shortcut is gone');
    assert.equal(regQuery(UNINSTALL_KEY), null, 'the Apps & Features entry is gone');
    assert.equal(regQuery(RUN_KEY, 'Quorvane'), null, 'the Run value is gone');
    assert.equal(fs.existsSync(path.join(f.appData, 'config.json')), keep, 'the settings as chosen');
    assert.equal(regQuery(CREDENTIAL_KEY) !== null, keep, 'the credential as chosen');
    if (!keep) assert.equal(fs.existsSync(f.appData), false, 'the whole data folder is gone');
    note(`uninstalled, keep settings ${keep}`);
  }
  site.child.stdin.write('quit\n');
}

// --- start-up failure ------------------------------------------------------

async function caseStartfail() {
  makePrefix();
  startReaper();
  const home = path.join(tmp, 'home');
  fs.mkdirSync(home);
  const damaged = '{"api_base_url": ';
  fs.writeFileSync(path.join(home, 'config.json'), damaged);
  const file = winPath(path.join(home, 'config.json'));
  // Started as a user starts it (no -headless): the box shows and waits.
  const companion = startWine(env.QV_COMPANION, [], { extra: { QV_COMPANION_HOME: winPath(home) } });
  const box = await runWine(env.QV_BOX_READER, ['Quorvane', '60']);
  assert.equal(box.code, 0, `a message box titled Quorvane showed: ${box.err}`);
  const want = TEXT.boxSettings.replace('{file}', file);
  assert.equal(box.out, want, 'the box names the file and what to do');
  const end = await exitedWithin(companion, 20_000);
  assert.deepEqual(end, { code: 1, signal: null }, 'the program ended with status 1 once the box closed');
  assert.match(companion.err, new RegExp(`^quorvane-companion: parse ${file.replaceAll('\\', '\\\\')}: .*\\r?$`, 'm'));
  assert.equal(fs.readFileSync(path.join(home, 'config.json'), 'utf8'), damaged, 'the file was kept as it is');
  const failed = logRecords(path.join(home, 'logs', 'companion.log')).find((r) => r.msg === 'the companion could not start');
  assert.ok(failed && failed.level === 'ERROR', 'the log says it');
  note('box read');
}

// --- entry point -----------------------------------------------------------

async function main() {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), `qv-winlife-${MODE}-`));
  const cases = { setup: caseSetup, update: caseUpdate, uninstall: caseUninstall, startfail: caseStartfail };
  assert.ok(cases[MODE], `unknown case ${MODE}`);
  await cases[MODE]();
  const secs = ((Date.now() - t0) / 1000).toFixed(1);
  console.log(`${MODE}: passed in ${secs} s; ${timings.join('; ')}`);
  if (browser) await browser.close();
  endAll();
  fs.rmSync(tmp, { recursive: true, force: true });
  return 0;
}

process.on('exit', endAll);

async function failed(err) {
  console.error(err);
  for (const r of started) {
    if (r.err) console.error(`--- ${r.name} stderr:\n${r.err.slice(-4000)}`);
  }
  console.error(`opened: ${JSON.stringify(opened())}; ${timings.join('; ')}`);
  if (browser) await browser.close().catch(() => {});
  endAll();
  if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  if (tmp) console.error(`the run's files are kept in ${tmp}`);
  process.exit(1);
}

setTimeout(() => failed(new Error(`the run took more than ${LIMIT_MS / 1000} s`)), LIMIT_MS).unref();
main().then((code) => process.exit(code), failed);
