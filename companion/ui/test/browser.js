// Drives Debian's Chromium with playwright-core for the page tests. The
// browser is never downloaded: a missing /usr/bin/chromium fails the tests
// (scripts/setup.sh installs it).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startStub } = require('./stub.js');

const CHROMIUM = process.env.QV_CHROMIUM || '/usr/bin/chromium';
// The page's "now" in every test: the snapshots' times are written relative
// to it, so that a page reads the same on any day, in any zone and locale
// of the machine that runs the tests.
const T0 = Date.parse('2026-12-19T21:00:00Z');

async function launch() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(CHROMIUM + ' is missing: install the chromium package (bash scripts/setup.sh)');
  }
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  // The browser starts without a preloaded library: under libfaketime (the
  // time-shifted runs of CONTRIBUTING.md) Chromium crawls, and the page's
  // clock is the test's own anyway.
  const env = Object.assign({}, process.env);
  delete env.LD_PRELOAD;
  return chromium.launch({ executablePath: CHROMIUM, args: root ? ['--no-sandbox'] : [], env });
}

// Opens the page against a fresh stub, its clock at T0 + 1 s. Options:
// clock (the clock stays paused: the page's timers move only when the test
// runs the clock), viewport, init (a function run before the page's
// scripts),
// bypassCSP, reducedMotion, touch (a touch screen), fault (the stub's fault
// from the first request),
// path (a page of the tree other than index.html, with its query).
async function open(browser, snapshot, options) {
  const o = options || {};
  const stub = await startStub({ snapshot });
  stub.fault = o.fault || null;
  const ctx = await browser.newContext({
    viewport: o.viewport || { width: 800, height: 620 },
    hasTouch: !!o.touch,
    bypassCSP: !!o.bypassCSP,
    reducedMotion: o.reducedMotion || 'no-preference',
    timezoneId: 'UTC',
    locale: 'en-US',
  });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // A rule of the page's content policy that blocks one of its own parts.
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) errors.push(m.text());
  });
  page.on('dialog', (d) => {
    errors.push('dialog: ' + d.message());
    d.dismiss().catch(() => {});
  });
  // The page's clock starts paused at T0 + 1 s. Without the clock option
  // it runs on once the page has loaded; resumed only then, it takes its
  // course from the browser alone (a clock running from the start would
  // count from this process's wall clock, and a run of the tests under a
  // shifted clock would move the page's "now" by the shift).
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  if (o.init) await page.addInitScript(o.init);
  await page.goto(stub.url + (o.path || ''));
  if (!o.clock) await page.clock.resume();
  return {
    page,
    stub,
    errors,
    async close() {
      await ctx.close();
      await stub.close();
    },
  };
}

// Waits, in real time, until fn() returns a truthy value.
async function until(fn, what, timeout) {
  const end = Date.now() + (timeout || 4000);
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + (what || 'a condition') + ' (last: ' + last + ')');
    await new Promise((r) => setTimeout(r, 25));
  }
}

const visible = (page, sel) => page.locator(sel).first().isVisible();
const text = (page, sel) => page.locator(sel).first().innerText();

function buildDir() {
  return process.env.QV_BUILD_DIR || path.resolve(__dirname, '../../../build/test');
}

module.exports = { launch, open, until, visible, text, T0, buildDir };
