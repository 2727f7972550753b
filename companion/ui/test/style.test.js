// Pure checks of the style sheets: styles.css takes every colour, type size
// and radius from a token, and every token it reads is defined.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { sourceDir } = require('./tree.js');

const read = (name) => fs.readFileSync(path.join(sourceDir, name), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const styles = read('styles.css');
const tokens = read('tokens.css');

test('styles.css declares no colour of its own', () => {
  for (const [re, what] of [
    [/#[0-9a-fA-F]{3,8}\b/g, 'hex colour'],
    [/\b(rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(/g, 'colour function'],
    [/:\s*(black|white|red|green|blue|gray|grey|silver|gold|orange)\b/g, 'named colour'],
  ]) {
    assert.deepEqual(styles.match(re) || [], [], what);
  }
});

test('type sizes and radii come from tokens', () => {
  for (const m of styles.matchAll(/(font-size|border-radius)\s*:\s*([^;}]+)/g)) {
    for (const part of m[2].trim().split(/\s+/)) assert.ok(part === '0' || part.startsWith('var(--'), m[0]);
  }
  for (const m of styles.matchAll(/\bfont\s*:\s*([^;}]+)/g)) assert.match(m[1], /var\(--text-/, m[0]);
});

test('every token read is defined', () => {
  const defined = new Set([...tokens.matchAll(/(--[a-z0-9-]+)\s*:/g), ...styles.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]));
  defined.add('--chevron'); // set by app.js at load
  for (const m of [...styles.matchAll(/var\((--[a-z0-9-]+)/g), ...tokens.matchAll(/var\((--[a-z0-9-]+)/g)]) {
    assert.ok(defined.has(m[1]), m[1]);
  }
});
