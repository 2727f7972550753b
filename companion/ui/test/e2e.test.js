// The page against the real program: quorvane-companion -headless in a
// fresh data folder, driven in Chromium. QV_COMPANION names the program,
// and QV_COMPANION_EMULATOR what runs it (wine, for the Windows build).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { treeDir } = require('./tree.js');
const { launch, until } = require('./browser.js');

const COPY = require(path.join(treeDir, 'copy.js'));
const TEXT = require(path.join(treeDir, 'copy_gen.js'));
const PROGRAM = process.env.QV_COMPANION;
const EMULATOR = process.env.QV_COMPANION_EMULATOR || '';

// Starts the program headless and resolves with its UI address, read from
// the "Companion UI:" line it prints. Its PATH is an empty folder of its
// own: no folder dialog (zenity, kdialog) or browser of the machine's is
// ever found, whatever is installed.
function start(home) {
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  // Wine's own launcher needs the machine's PATH; the Windows program
  // finds no Linux dialog or browser through it.
  const command = EMULATOR ? [EMULATOR, PROGRAM, '-headless'] : [PROGRAM, '-headless'];
  const child = spawn(command[0], command.slice(1), {
    env: Object.assign({}, process.env, {
      AppData: home, HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home, PATH: EMULATOR ? process.env.PATH : bin,
    }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  const url = new Promise((resolve, reject) => {
    // Under Wine on a busy machine the program can take a while to start.
    const timer = setTimeout(() => reject(new Error('no "Companion UI:" line in 60 s; stderr: ' + err)), 60000);
    child.stdout.on('data', (c) => {
      out += c;
      const m = /^Companion UI: (http:\/\/127\.0\.0\.1:\d+\/\S+\/)\r?$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.stderr.on('data', (c) => { err += c; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('the program ended with ' + code + ': ' + err));
    });
  });
  return { child, url };
}

test('the real program serves the page, its snapshot and its actions', async () => {
  assert.ok(PROGRAM && fs.existsSync(PROGRAM), 'QV_COMPANION names no program: ' + PROGRAM);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-'));
  const run = start(home);
  const browser = await launch();
  try {
    const url = await run.url;
    const page = await browser.newPage({ viewport: { width: 800, height: 620 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (/Content Security Policy|Refused to/.test(m.text())) errors.push(m.text()); });

    // Outside the per-run prefix there is nothing.
    const outside = await page.request.get(new URL('/', url).href);
    assert.equal(outside.status(), 404);

    await page.goto(url);
    await until(() => page.locator('#pages').isVisible(), 'the first snapshot', 30000);
    const status = await page.request.get(url + 'api/status');
    assert.equal(status.headers()['cache-control'], 'no-store');
    const env = await status.json();
    assert.equal(env.ok, true);
    assert.equal(env.error, null);
    const snap = env.data;
    assert.equal(typeof snap.paired, 'boolean');
    const shown = await page.evaluate(() => ['status', 'reports', 'device', 'settings']
      .filter((id) => !document.getElementById(id).hidden));
    assert.deepEqual(shown, [snap.paired ? 'status' : 'device']);
    assert.equal(await page.locator('#foot-version').innerText(), COPY.footer.version(snap.app_version));
    assert.equal(await page.getAttribute('#headline', 'data-key'), snap.headline.key);

    // A refused action answers the envelope with its code and sentence,
    // and the page shows the sentence where it was pressed.
    if (!snap.paired) {
      await page.click('#device-panel button[data-fid=fallback-toggle]');
      await page.fill('#pair-code', '   ');
      const empty = await page.request.post(url + 'api/pair', { data: { code: '   ' } });
      assert.equal(empty.status(), 400);
      const body = await empty.json();
      assert.equal(body.ok, false);
      assert.equal(body.error.code, 'empty_code');
    }
    for (const door of ['reports', 'settings', 'status']) {
      await page.click('.door[data-page=' + door + ']');
      assert.equal(await page.locator('#' + door).isVisible(), true);
    }

    // Without zenity or kdialog, Add a folder says which to install; the
    // log says it once, however often the button is pressed. (Windows has
    // a dialog of its own and no such programs.)
    if (!EMULATOR) {
      await page.click('.door[data-page=settings]');
      for (let press = 0; press < 2; press++) {
        const [answer] = await Promise.all([
          page.waitForResponse((r) => r.url().endsWith('/api/folders/pick')),
          page.click('#add-folder'),
        ]);
        assert.equal(answer.status(), 503);
        await until(async () => (await page.locator('#folder-note').innerText()) === TEXT.failureNoDialogProgram,
          'the no-dialog sentence', 10000);
      }
      const logged = fs.readFileSync(path.join(home, 'Quorvane', 'logs', 'companion.log'), 'utf8')
        .split('\n').filter((l) => l.includes('"msg":"no folder dialog program is installed'));
      assert.equal(logged.length, 1, logged.join('\n'));
      assert.match(logged[0], /"looked_for":"zenity, kdialog"/);
    }
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    run.child.kill('SIGTERM');
    await new Promise((r) => (run.child.exitCode !== null ? r() : run.child.on('exit', r)));
    fs.rmSync(home, { recursive: true, force: true });
  }
});
