// UI_ICONS: the eight glyphs the window draws, by name. Each has the size
// of its square grid (box), its kind (fill: one even-odd shape in the
// text's colour; line: a 2 px round stroke in the text's colour) and its
// body, the path data of its shapes. app.js draws them with icon().
'use strict';

const UI_ICONS = Object.freeze({
  upload: Object.freeze({
    box: 385,
    kind: 'fill',
    body: Object.freeze([
      'M192.5 28L305 146H234V270H151V146H80Z' +
      'M38 300H347V352H38Z',
    ]),
  }),
  logs: Object.freeze({
    box: 397,
    kind: 'fill',
    body: Object.freeze([
      'M58 18H262L342 98V380H58Z' +
      'M98 58V340H302V128H232V58Z' +
      'M138 168H262V198H138Z' +
      'M138 228H262V258H138Z' +
      'M138 288H222V318H138Z',
    ]),
  }),
  account: Object.freeze({
    box: 425,
    kind: 'fill',
    body: Object.freeze([
      'M212.5 36A84 84 0 1 1 212.4 36Z' +
      'M40 392C40 300 112 236 212.5 236S385 300 385 392Z',
    ]),
  }),
  setup: Object.freeze({
    box: 428,
    kind: 'fill',
    body: Object.freeze([
      'M358.6 174.0L406.1 180.5L406.1 247.5L358.6 254.0L344.5 287.9L373.5 326.1L326.1 373.5' +
      'L287.9 344.5L254.0 358.6L247.5 406.1L180.5 406.1L174.0 358.6L140.1 344.5L101.9 373.5' +
      'L54.5 326.1L83.5 287.9L69.4 254.0L21.9 247.5L21.9 180.5L69.4 174.0L83.5 140.1' +
      'L54.5 101.9L101.9 54.5L140.1 83.5L174.0 69.4L180.5 21.9L247.5 21.9L254.0 69.4' +
      'L287.9 83.5L326.1 54.5L373.5 101.9L344.5 140.1Z' +
      'M276 214A62 62 0 1 0 152 214A62 62 0 1 0 276 214Z',
    ]),
  }),
  check: Object.freeze({ box: 24, kind: 'line', body: Object.freeze(['M5 12.5L9.5 17L19 7.5']) }),
  'chevron-right': Object.freeze({ box: 24, kind: 'line', body: Object.freeze(['M9 6L15 12L9 18']) }),
  'chevron-down': Object.freeze({ box: 24, kind: 'line', body: Object.freeze(['M6 9L12 15L18 9']) }),
  upgrade: Object.freeze({ box: 24, kind: 'fill', body: Object.freeze(['M12 4L21 19H3Z']) }),
});

if (typeof module !== 'undefined' && module.exports) {
  module.exports = UI_ICONS;
}
