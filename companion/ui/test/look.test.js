// The page's look in Chromium: screenshots at the window's sizes (saved
// under build/ui-screenshots), the narrow, short and reduced-motion rules,
// and an accessibility check with axe-core.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, open, until, buildDir } = require('./browser.js');
const { snapshot } = require('./snapshots.js');

const AXE = require.resolve('axe-core/axe.min.js');
const SHOTS = path.join(buildDir(), 'ui-screenshots');

let browser;
before(async () => {
  browser = await launch();
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => { if (browser) await browser.close(); });

async function ready(snap, options) {
  const s = await open(browser, snap, options);
  await until(() => s.page.locator('#pages').isVisible(), 'the first snapshot');
  // Text waits for its face: the fonts are in before anything is measured.
  await s.page.evaluate(() => document.fonts.ready);
  return s;
}

const SIZES = [
  ['800x620', { width: 800, height: 620 }],
  ['680x620', { width: 680, height: 620 }],
  ['560x480', { width: 560, height: 480 }],
];

test('screenshots of every page at 800x620, 680 px wide and 560x480', async () => {
  for (const [name, viewport] of SIZES) {
    for (const [kind, door] of [['logging', 'status'], ['logging', 'reports'], ['signing', 'device'], ['ready', 'settings']]) {
      const s = await ready(snapshot(kind), { viewport, reducedMotion: 'reduce' });
      try {
        await s.page.click('.door[data-page=' + door + ']');
        await s.page.mouse.move(viewport.width - 2, viewport.height - 2);
        // Nothing sticks out of its plate or makes the page scroll sideways.
        const out = await s.page.evaluate(() => {
          const bad = [];
          const main = document.getElementById('main');
          if (main.scrollWidth > main.clientWidth) bad.push('main ' + main.scrollWidth + '>' + main.clientWidth);
          for (const plate of document.querySelectorAll('.page:not([hidden]) .plate')) {
            const p = plate.getBoundingClientRect();
            for (const n of plate.querySelectorAll('select, button, input, .user-code, .figure')) {
              const r = n.getBoundingClientRect();
              if (r.width && r.right > p.right + 0.5) bad.push((n.id || n.className) + ' ' + r.right + '>' + p.right);
            }
          }
          return bad;
        });
        assert.deepEqual(out, [], door + ' at ' + name);
        const file = path.join(SHOTS, door + '-' + name + '.png');
        await s.page.screenshot({ path: file });
        assert.ok(fs.statSync(file).size > 10000, file);
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    }
  }
});

// Every headline state at a phone's width, the window's own and a wide
// desktop window: no placeholder word leaks into the page, no text is cut
// by its box or crushed to a word or two a line, on any page. Screenshots
// of each are kept under build/ui-screenshots/states.
const STATES = ['ready', 'logging', 'behind', 'offline', 'signed_out', 'disk_full'];
const WIDTHS = [390, 800, 1280];

// What is wrong with the page as drawn: literal placeholder words, text
// cut by its box (a select's chosen option included), a headline line
// that holds a word or two while a reading width would hold more.
function faults() {
  const bad = [];
  const textOf = document.body.innerText;
  for (const word of ['null', 'undefined', 'NaN', '[object Object]']) {
    const m = new RegExp('(^|[^A-Za-z])' + word.replace(/[[\]]/g, '\\$&') + '([^A-Za-z]|$)').exec(textOf);
    if (m) bad.push('the page says ' + JSON.stringify(word) + ' near ' + JSON.stringify(textOf.slice(Math.max(0, m.index - 30), m.index + 30)));
  }
  const seen = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
  const name = (n) => n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (n.className && typeof n.className === 'string' ? '.' + n.className.split(' ').join('.') : '');
  for (const n of document.querySelectorAll('#main *, #chip *, nav *')) {
    if (!seen(n) || n.closest('[hidden]')) continue;
    const own = Array.from(n.childNodes).some((c) => c.nodeType === 3 && c.textContent.trim() !== '');
    if (!own) continue;
    const cs = getComputedStyle(n);
    if (cs.display === 'inline' || Number(cs.opacity) === 0) continue;
    if (n.scrollWidth > n.clientWidth + 1) bad.push(name(n) + ' cut: ' + JSON.stringify(n.textContent.slice(0, 60)) + ' ' + n.scrollWidth + '>' + n.clientWidth);
  }
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
  document.body.appendChild(probe);
  for (const sel of document.querySelectorAll('select')) {
    if (!seen(sel) || sel.closest('[hidden]')) continue;
    const cs = getComputedStyle(sel);
    probe.style.font = cs.font;
    probe.textContent = sel.options[sel.selectedIndex] ? sel.options[sel.selectedIndex].text : '';
    const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    if (probe.getBoundingClientRect().width > room + 1) bad.push(name(sel) + ' cut: ' + JSON.stringify(probe.textContent));
  }
  probe.remove();
  for (const n of document.querySelectorAll('#headline .headline-title span, #headline .headline-sub')) {
    if (!seen(n)) continue;
    const words = n.textContent.trim().split(/\s+/).length;
    const range = document.createRange();
    range.selectNodeContents(n);
    const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
    if (words > 3 && tops.size >= 3 && words / tops.size < 2.5) bad.push(name(n) + ' wraps word by word: ' + tops.size + ' lines for ' + words + ' words');
  }
  return bad;
}

test('every headline state at 390, 800 and 1280 px: nothing leaks, nothing is cut', async () => {
  fs.mkdirSync(path.join(SHOTS, 'states'), { recursive: true });
  const all = [];
  for (const width of WIDTHS) {
    for (const state of STATES) {
      // A logger's name as long as the game's names run, with its realm.
      const snap = snapshot(state, { detected_character: 'Lavablurstine-Thunderhorn' });
      const s = await ready(snap, { viewport: { width, height: 760 }, reducedMotion: 'reduce' });
      try {
        for (const door of ['status', 'reports', 'device', 'settings']) {
          await s.page.click('.door[data-page=' + door + ']');
          await s.page.mouse.move(width - 2, 2);
          for (const bad of await s.page.evaluate(faults)) all.push(state + ' ' + door + ' at ' + width + ' px: ' + bad);
          await s.page.screenshot({ path: path.join(SHOTS, 'states', state + '-' + door + '-' + width + '.png'), fullPage: true });
        }
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    }
  }
  assert.deepEqual(all, []);
});

// On a touch screen a tap on a door shows its page; the door's name
// bubble does not stay over the page's title.
test('a tapped door leaves no name bubble over the page at 390 px', async () => {
  const s = await ready(snapshot('logging'), { viewport: { width: 390, height: 760 }, reducedMotion: 'reduce', touch: true });
  try {
    await s.page.tap('.door[data-page=reports]');
    await until(async () => !(await s.page.locator('#reports').evaluate((n) => n.hidden)), 'the Reports page');
    const shown = await s.page.locator('.door[data-page=reports] .door-label').evaluate((n) => getComputedStyle(n).opacity);
    assert.equal(shown, '0');
  } finally {
    await s.close();
  }
});

test('the fonts and art load from the tree', async () => {
  const s = await ready(snapshot('logging'));
  try {
    const faces = await s.page.evaluate(() => Array.from(document.fonts).filter((f) => f.status === 'loaded')
      .map((f) => f.family.replace(/"/g, '') + ' ' + f.weight).sort());
    for (const face of ['Marcellus 400', 'Open Sans 400', 'Open Sans 600']) assert.ok(faces.includes(face), face + ' in ' + faces);
    const seal = await s.page.evaluate(() => {
      const img = document.querySelector('.seal');
      return [img.complete, img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(seal, [true, 176, 176]);
    for (const file of ['art/book/leather.webp', 'art/book/tear-v.svg', 'art/book/tear-h.svg', 'art/ledger/frame-ornate.svg',
      'fonts/jetbrains-mono-500-subset.woff2', 'fonts/LICENSE-fonts-quattrocento.txt']) {
      const res = await s.page.request.get(s.stub.url + file);
      assert.equal(res.status(), 200, file);
    }
  } finally {
    await s.close();
  }
});

test('the narrow layout applies at 680 px and not at 681; doors still name themselves', async () => {
  for (const [width, nav, narrow] of [[680, 64, true], [681, 176, false], [560, 64, true]]) {
    const s = await ready(snapshot('ready'), { viewport: { width, height: 620 } });
    const { page } = s;
    try {
      const box = await page.locator('nav.nav').boundingBox();
      assert.equal(box.width, nav, 'nav at ' + width);
      assert.equal(await page.locator('.nav-foot').isVisible(), !narrow);
      assert.equal(await page.locator('.brand').isVisible(), !narrow);
      const door = page.locator('.door[data-page=settings]');
      assert.equal(await door.locator('svg.icon').isVisible(), true);
      assert.equal(await door.getAttribute('data-label'), 'Settings');
      if (narrow) {
        const hidden = await door.locator('.door-label').evaluate((n) => getComputedStyle(n).opacity);
        assert.equal(hidden, '0');
        await door.hover();
        await until(async () => (await door.locator('.door-label').evaluate((n) => getComputedStyle(n).opacity)) === '1', 'the bubble');
        const label = await door.locator('.door-label').boundingBox();
        assert.ok(label.x >= box.x + 52 && label.width > 30, JSON.stringify(label));
      }
    } finally {
      await s.close();
    }
  }
});

test('a long account name ends in an ellipsis and leaves the brand alone', async () => {
  const s = await ready(snapshot('ready', { account_label: 'Averyveryverylongaccountnamethatgoesonandon#123456789' }));
  const { page } = s;
  try {
    const got = await page.evaluate(() => {
      const name = document.querySelector('#chip .chip-name');
      const chip = document.getElementById('chip').getBoundingClientRect();
      const brand = document.querySelector('.brand').getBoundingClientRect();
      return { cut: name.scrollWidth > name.clientWidth, clear: chip.left >= brand.right, ellipsis: getComputedStyle(name).textOverflow };
    });
    assert.deepEqual(got, { cut: true, clear: true, ellipsis: 'ellipsis' });
  } finally {
    await s.close();
  }
});

test('a short window keeps the save row in view while Settings scrolls', async () => {
  const installs = [];
  for (let i = 0; i < 6; i++) {
    installs.push({
      path: 'D:\\Games\\World of Warcraft ' + i + '\\_forever_', flavor: '_forever_', flavor_name: 'WoW Forever',
      watching: i === 0, added: i > 0, advanced_logging: true, advanced_logging_known: true,
    });
  }
  // Without motion, so the page's 4 px rise does not move what is measured.
  const s = await ready(snapshot('ready', { installs }), { viewport: { width: 560, height: 480 }, reducedMotion: 'reduce' });
  const { page } = s;
  try {
    await page.click('.door[data-page=settings]');
    await until(() => page.locator('#folder-list .folder').count().then((n) => n === 6), 'the folders');
    const sizes = await page.evaluate(() => {
      const m = document.getElementById('main');
      return [m.scrollHeight, m.clientHeight, document.getElementById('settings').hidden];
    });
    assert.ok(sizes[0] > sizes[1] && !sizes[2], JSON.stringify(sizes));
    for (const to of [0, 100000]) {
      await page.evaluate((y) => { document.getElementById('main').scrollTop = y; }, to);
      const row = await page.locator('.save-row').boundingBox();
      assert.ok(row.y + row.height <= 480.5 && row.y > 300, JSON.stringify(row));
      assert.equal(Math.round(row.height), 52);
    }
  } finally {
    await s.close();
  }
});

test('with reduced motion the live dot stands still and spinners turn slowly', async () => {
  for (const [motion, ring, spin] of [['no-preference', 'ring', '0.8s'], ['reduce', 'none', '2.4s']]) {
    const s = await ready(snapshot('logging'), { reducedMotion: motion });
    try {
      const got = await s.page.evaluate(() => {
        const live = getComputedStyle(document.querySelector('#headline .dot.live'), '::after').animationName;
        const probe = document.createElement('span');
        probe.className = 'spinner';
        document.body.appendChild(probe);
        const d = getComputedStyle(probe).animationDuration;
        probe.remove();
        return [live, d];
      });
      assert.deepEqual(got, [ring, spin], motion);
    } finally {
      await s.close();
    }
  }
});

test('axe-core finds no serious or critical violation', async () => {
  const states = [
    ['logging', 'status', null],
    ['logging', 'reports', null],
    ['ready', 'settings', null],
    ['ready', 'device', '#forget'],
    ['signing', 'device', null],
    ['unpaired', 'device', '#device-panel button[data-fid=fallback-toggle]'],
    ['unpaired', 'status', null],
  ];
  for (const [kind, door, click] of states) {
    const s = await ready(snapshot(kind), { bypassCSP: true, reducedMotion: 'reduce' });
    const { page } = s;
    try {
      await page.click('.door[data-page=' + door + ']');
      if (click) await page.click(click);
      await page.addScriptTag({ path: AXE });
      const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
      });
      const bad = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(bad, [], kind + '/' + door + ': ' + JSON.stringify(bad));
    } finally {
      await s.close();
    }
  }
});
