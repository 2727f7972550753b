// The setup and uninstall page in Debian's Chromium, with the two page
// functions the program binds stubbed in the page: the words of each mode,
// the answer of qvSetupInfo, the focus, and a run's progress, done and
// failure as the program reports them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { treeDir } = require('./tree.js');
const { launch, open, until, visible, text, T0 } = require('./browser.js');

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

// The program's side of the browser's bridge, as a test server: the page
// tree at its root and, under the token, the calls, the events and the
// scripts the program sends.
async function bridgeServer(token, calls) {
  const http = require('node:http');
  const fs = require('node:fs');
  const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };
  // faults: per kind of request, what the next ones get instead of their
  // answer (a status, 'drop' for a connection cut, 'garbage' for no JSON);
  // ended: the program has ended the page, and its token answers 404.
  const state = { scripts: [], closed: false, ended: false, calls: [], waiting: [], asked: [], faults: {} };
  const wake = () => { for (const w of state.waiting.splice(0)) w(); };
  state.send = (script) => { state.scripts.push(script); wake(); };
  state.close = () => { state.closed = true; wake(); };
  state.end = () => { state.ended = true; wake(); };
  const server = http.createServer((req, res) => {
    // A connection a request: the browser resends no request on a fresh one
    // that is cut, so each fault meets one request.
    res.setHeader('Connection', 'close');
    const url = new URL(req.url, 'http://127.0.0.1');
    const prefix = '/' + token + '/';
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      if (url.pathname.startsWith(prefix)) {
        const [kind, arg] = url.pathname.slice(prefix.length).split('/');
        state.asked.push(kind);
        const fault = (state.faults[kind] || []).shift();
        if (state.ended || fault !== undefined) {
          if (fault === 'drop') {
            req.socket.destroy();
          } else if (fault === 'garbage') {
            res.writeHead(200, { 'Content-Type': 'text/html' });
            res.end('<html>busy</html>');
          } else {
            res.writeHead(state.ended ? 404 : fault);
            res.end();
          }
          return;
        }
        if (kind === 'call' && req.method === 'POST') {
          state.calls.push([arg, JSON.parse(raw)]);
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(calls[arg] ? calls[arg](...JSON.parse(raw)) : null));
        } else if (kind === 'events') {
          const answer = () => {
            if (state.ended) {
              res.writeHead(404);
              res.end();
              return;
            }
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end(JSON.stringify({ scripts: state.scripts.length, closed: state.closed }));
          };
          if (state.scripts.length > Number(arg) || state.closed) answer();
          else state.waiting.push(answer);
        } else if (kind === 'script' && Number(arg) < state.scripts.length) {
          res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
          res.end(state.scripts[Number(arg)]);
        } else {
          res.writeHead(404);
          res.end();
        }
        return;
      }
      const file = path.join(treeDir, url.pathname.slice(1));
      if (!file.startsWith(treeDir + path.sep) || !fs.existsSync(file)) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      fs.createReadStream(file).pipe(res);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  state.url = 'http://127.0.0.1:' + server.address().port + '/';
  state.stop = () => new Promise((r) => { wake(); server.closeAllConnections(); server.close(() => r()); });
  return state;
}

test('in the browser the page calls the program through its bridge and runs the scripts it sends', async () => {
  const token = 'Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2Rl';
  const program = await bridgeServer(token, { qvSetupInfo: () => ({ upgrade: true, startup: false }) });
  const ctx = await browser.newContext({ viewport: { width: 660, height: 400 } });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/.test(m.text())) errors.push(m.text()); });
  try {
    await page.goto(program.url + 'install.html?mode=setup&bridge=' + token);
    // qvSetupInfo's answer came through the bridge: the update words.
    await until(async () => (await text(page, '#move')) === SETUP.actionUpgrade, 'the update words');
    assert.equal(await checked(page), false);
    await page.click('#move-login');
    await page.click('#move');
    await until(() => program.calls.some(([name]) => name === 'qvSetupRun'), 'the run');
    assert.deepEqual(program.calls, [['qvSetupInfo', []], ['qvSetupRun', [true]]]);
    // The program's reports arrive as scripts, each run once, in order.
    program.send('window.qvProgress(1, 5, "stop")');
    program.send('window.qvProgress(3, 5, "shortcut")');
    await until(async () => (await text(page, '#move-step')) === STEPS.shortcut, 'the third step');
    assert.equal(await barWidth(page), '40%');
    program.send('window.qvDone()');
    await until(async () => (await text(page, '#move-title')) === SETUP.doneUpgrade, 'the done words');
    // The end: the page learns of it and stops asking.
    program.close();
    await until(() => program.waiting.length === 0, 'the page to stop waiting');
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
    await program.stop();
  }
});

// The program takes a page that asks nothing for 8 s for a closed tab: a
// failed request is asked again after 250 ms, then 500 ms, 1 s, and 2 s at
// most, whatever failed; only the program's end of the page stops it.
test('in the browser the page keeps asking through failed requests, backing off, until the program ends it', async () => {
  const token = 'YmFja2luZ29mZnRocm91Z2hmYWlsdXJlczEy';
  const program = await bridgeServer(token, { qvSetupInfo: () => ({ upgrade: false, startup: false }) });
  program.faults.events = [503, 'drop', 'garbage', 500, 'drop'];
  const ctx = await browser.newContext({ viewport: { width: 660, height: 400 } });
  const page = await ctx.newPage();
  const events = () => program.asked.filter((k) => k === 'events').length;
  // After a failure the page asks nothing until the back-off has passed.
  async function backsOff(ms) {
    const asked = events();
    await new Promise((r) => setTimeout(r, 150));
    await page.clock.runFor(ms - 20);
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(events(), asked, 'asked again within ' + ms + ' ms');
    await page.clock.runFor(40);
    await until(() => events() > asked, 'the request after ' + ms + ' ms');
  }
  try {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
    await page.goto(program.url + 'install.html?mode=setup&bridge=' + token);
    await until(() => events() === 1, 'the first events request');
    for (const ms of [250, 500, 1000, 2000, 2000]) await backsOff(ms);
    // That one goes through and waits for news. A script that does not
    // load is fetched again after the back-off, and runs once.
    await until(() => program.waiting.length === 1, 'the held request');
    program.faults.script = [503];
    program.send('window.__ran = (window.__ran || 0) + 1; window.qvProgress(2, 5, "copy")');
    await until(() => program.asked.filter((k) => k === 'script').length === 1, 'the failed script');
    await backsOff(250);
    await until(async () => (await text(page, '#move-step')) === STEPS.copy, 'the script to run');
    assert.equal(await page.evaluate(() => window.__ran), 1);
    // A request without an answer for 5 s is given up and asked again.
    await until(() => program.waiting.length === 1, 'the next held request');
    const held = events();
    await page.clock.runFor(5000);
    await backsOff(250);
    assert.ok(events() > held);
    // The program ends the page: its token answers 404 and the page stops.
    program.end();
    await page.clock.runFor(10000);
    await new Promise((r) => setTimeout(r, 300));
    const last = events();
    await page.clock.runFor(10000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(events(), last);
  } finally {
    await ctx.close();
    await program.stop();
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
