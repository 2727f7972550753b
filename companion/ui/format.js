// FORMAT: the page's wording helpers. Every helper is pure: the clock, the
// time zone and the locale come in as arguments (an absent zone is the
// window's own, an absent locale the window's language), and the words
// come in as the group of COPY that holds them.
'use strict';

const FORMAT = (function build() {
  const CHECK_GAP_MS = 30000;
  const LINK_SECONDS = 600;
  const LATE_SECONDS = 60;
  const AGO_CEILING_DAYS = 30;
  const SITE_LOCALE = 'en-US';
  const JOINT = ' \u00b7 ';
  const ELLIPSIS = '\u2026';

  const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const LONG_DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const LONG_MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
    'September', 'October', 'November', 'December'];

  // A time as milliseconds: a number, a Date or a time text; NaN when it
  // cannot be read.
  function ms(t) {
    if (typeof t === 'number') return t;
    if (t instanceof Date) return t.getTime();
    if (typeof t === 'string' && t !== '') return Date.parse(t);
    return NaN;
  }

  function viewerLocale(locale) {
    if (locale) return locale;
    if (typeof navigator !== 'undefined' && navigator.language) return navigator.language;
    return SITE_LOCALE;
  }

  // The calendar and clock of a moment in a zone.
  const partFormats = new Map();
  function parts(t, zone) {
    const key = zone || '';
    let f = partFormats.get(key);
    if (!f) {
      f = new Intl.DateTimeFormat(SITE_LOCALE, {
        timeZone: zone || undefined, hourCycle: 'h23', year: 'numeric', month: 'numeric',
        day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
      });
      partFormats.set(key, f);
    }
    const p = {};
    for (const { type, value } of f.formatToParts(new Date(t))) p[type] = Number(value);
    const hour = p.hour === 24 ? 0 : p.hour;
    return {
      year: p.year, month: p.month - 1, day: p.day, hour, minute: p.minute, second: p.second,
      weekday: new Date(Date.UTC(p.year, p.month - 1, p.day)).getUTCDay(),
    };
  }

  // Whether a locale reads a 12-hour clock, asked of the locale once.
  const twelve = new Map();
  function twelveHour(locale) {
    if (!twelve.has(locale)) {
      let h12 = false;
      try {
        const o = new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions();
        h12 = o.hourCycle ? o.hourCycle === 'h11' || o.hourCycle === 'h12' : !!o.hour12;
      } catch (e) {
        h12 = false;
      }
      twelve.set(locale, h12);
    }
    return twelve.get(locale);
  }

  const two = (n) => (n < 10 ? '0' : '') + n;

  // clock(time, zone, locale, {minutes, seconds}): "8 pm", "8:30 pm", "20:00".
  function clock(time, zone, locale, options) {
    const t = ms(time);
    if (Number.isNaN(t)) return '';
    const o = options || {};
    const p = parts(t, zone);
    const secs = o.seconds ? ':' + two(p.second) : '';
    if (!twelveHour(viewerLocale(locale))) return two(p.hour) + ':' + two(p.minute) + secs;
    const h = p.hour % 12 === 0 ? 12 : p.hour % 12;
    const mins = p.minute !== 0 || o.minutes || o.seconds ? ':' + two(p.minute) : '';
    return h + mins + secs + (p.hour < 12 ? ' am' : ' pm');
  }

  function dayMonth(time, zone) {
    const t = ms(time);
    if (Number.isNaN(t)) return '';
    const p = parts(t, zone);
    return p.day + ' ' + MONTHS[p.month];
  }

  function weekdayDayMonth(time, now, zone) {
    const t = ms(time);
    if (Number.isNaN(t)) return '';
    const p = parts(t, zone);
    const n = ms(now);
    const year = !Number.isNaN(n) && parts(n, zone).year !== p.year ? ' ' + p.year : '';
    return DAYS[p.weekday] + ' ' + p.day + ' ' + MONTHS[p.month] + year;
  }

  function longDay(time, zone) {
    const t = ms(time);
    if (Number.isNaN(t)) return '';
    const p = parts(t, zone);
    return LONG_DAYS[p.weekday] + ' ' + p.day + ' ' + LONG_MONTHS[p.month];
  }

  function stamp(time, zone, locale) {
    const t = ms(time);
    if (Number.isNaN(t)) return '';
    return dayMonth(t, zone) + ', ' + clock(t, zone, locale);
  }

  // The elapsed time in words; a time ahead of the clock counts as none.
  function compactAgo(time, now) {
    const t = ms(time);
    const n = ms(now);
    if (Number.isNaN(t) || Number.isNaN(n)) return '';
    const s = Math.max(0, Math.floor((n - t) / 1000));
    if (s < 60) return 'just now';
    if (s < 3600) return Math.floor(s / 60) + ' min ago';
    if (s < 86400) return Math.floor(s / 3600) + ' h ago';
    const d = Math.floor(s / 86400);
    if (d < AGO_CEILING_DAYS) return d + ' d ago';
    return dayMonth(t, 'UTC');
  }

  function ago(text, now) {
    return compactAgo(ms(text), now);
  }

  function sameDay(a, b) {
    return a.year === b.year && a.month === b.month && a.day === b.day;
  }

  // when(time, now, words {today, yesterday}, zone, locale).
  function when(text, now, words, zone, locale) {
    const t = ms(text);
    const n = ms(now);
    if (Number.isNaN(t) || Number.isNaN(n)) return '';
    const p = parts(t, zone);
    const c = clock(t, zone, locale);
    if (sameDay(p, parts(n, zone))) return words.today + ' ' + c;
    if (sameDay(p, parts(n - 86400000, zone))) return words.yesterday + ' ' + c;
    return weekdayDayMonth(t, n, zone) + ', ' + c;
  }

  // lastPlayed(time, now, words {lastPlayed, notPlayed}, zone, locale).
  function lastPlayed(text, now, words, zone, locale) {
    const t = ms(text);
    const n = ms(now);
    if (Number.isNaN(t) || Number.isNaN(n)) return words.notPlayed;
    if (sameDay(parts(t, zone), parts(n, zone))) return words.lastPlayed + ' ' + clock(t, zone, locale);
    return words.lastPlayed + ' ' + stamp(t, zone, locale);
  }

  // creditText(credit, words = COPY.status.credit, done).
  function creditText(credit, words, done) {
    const c = credit || {};
    if (c.state === 'credited') return words.credited(String(c.name || '').replace(/-/g, ' '));
    if (c.state === 'none' && !done) return words.noName;
    return words.notYet;
  }

  // reportCredit(row, words = COPY.status.credit): {kind, text, name}.
  function reportCredit(row, words) {
    if (!row || !row.url) return { kind: 'absent', text: '', name: '' };
    const c = row.credit || {};
    let kind = 'notyet';
    if (c.state === 'credited') kind = 'credited';
    else if (c.state === 'none' && !row.done) kind = 'noname';
    return { kind, text: creditText(c, words, !!row.done), name: kind === 'credited' ? String(c.name || '') : '' };
  }

  // The credited name most rows carry; the first met wins a tie.
  function usualCredit(rows) {
    const counts = new Map();
    for (const r of rows || []) {
      const c = r && r.credit;
      if (c && c.state === 'credited' && c.name) counts.set(c.name, (counts.get(c.name) || 0) + 1);
    }
    let best = '';
    let most = 0;
    for (const [name, n] of counts) {
      if (n > most) {
        best = name;
        most = n;
      }
    }
    return best;
  }

  // currentReport(zone, credit, words = COPY.status).
  function currentReport(zone, credit, words) {
    const c = credit || {};
    const credited = c.state === 'credited';
    const nameless = c.state === 'none';
    return {
      lead: zone || words.inProgress,
      separator: words.credit.separator,
      text: creditText(c, words.credit, false),
      credited,
      nameless,
      help: credited || nameless ? '' : words.credit.notYetHelp,
    };
  }

  // Folds lines that all end in " · <suffix>" into one line.
  function addonSummary(lines, suffix) {
    const list = lines || [];
    const end = JOINT + suffix;
    if (list.length < 2 || list.some((l) => l.muted || !String(l.text).endsWith(end))) return list;
    return [{ text: list.map((l) => l.text.slice(0, -end.length)).join(JOINT) + end, muted: false }];
  }

  function addonRows(update) {
    if (!update) return { lines: [], offers: [] };
    return {
      lines: (update.lines || []).filter((l) => l && l.text).map((l) => ({ text: l.text, muted: l.tone === 'muted' })),
      offers: (update.offers || []).filter((o) => o && o.path && o.label).map((o) => ({ path: o.path, label: o.label })),
    };
  }

  // fightRows(pipeline, words = COPY.status, behind): null when there is no
  // report; else {text, help, queued, figure}. Fights on their way are
  // counted in one row only. While uploads are behind (`behind` true)
  // nothing is on its way: the fights up are a bare number (0 too), the
  // rest are queued, and no row promises an upload.
  function fightRows(p, words, behind) {
    if (!p || (!p.report_key && !p.report_id)) return null;
    const total = Math.max(0, Number(p.fights) || 0);
    const waiting = Math.min(Math.max(0, Number(p.queued_fights) || 0), total);
    const up = total - waiting;
    if (waiting > 0 && up === 0 && !behind) return { text: words.uploadingFights(waiting), help: '', queued: null, figure: null };
    if (total === 0) {
      if (p.report_id && p.logging) return { text: words.noFightsYet, help: behind ? '' : words.noFightsHelp, queued: null, figure: null };
      return { text: words.noReport, help: '', queued: null, figure: null };
    }
    return { text: String(up), help: '', queued: waiting, figure: up };
  }

  // advancedView(install, headline key, words = COPY.status): {kind, text, help}.
  function advancedView(install, key, words) {
    if (!install.advanced_logging_known) return { kind: 'unknown', text: words.advancedUnknown, help: '' };
    if (install.advanced_logging) return { kind: 'on', text: words.advancedOn, help: '' };
    if (!install.watching) return { kind: 'muted', text: words.advancedOff, help: '' };
    return {
      kind: 'warn',
      text: words.advancedOffWatched,
      help: key === 'advanced_off' ? '' : install.advanced_logging_help || '',
    };
  }

  // The Check now gate: one check at a time, and one accepted press per
  // CHECK_GAP_MS counted from the press (so a failed check waits too).
  function checker(request, now) {
    let last = null;
    let running = false;
    const gate = {
      get running() {
        return running;
      },
      get lastPress() {
        return last;
      },
      // Whether a press now would be accepted.
      open() {
        return !running && (last === null || now() - last >= CHECK_GAP_MS);
      },
      async press() {
        if (!gate.open()) return 'ignored';
        last = now();
        running = true;
        try {
          return await request();
        } finally {
          running = false;
        }
      },
    };
    return gate;
  }

  function checkedLine(checked, now, words) {
    if (!checked || !checked.at) return '';
    const a = ago(checked.at, now);
    return a ? words.checked(a) : '';
  }

  // characterLabel(character, words = COPY.settings.rulesets).
  function characterLabel(c, words) {
    const rs = String(c.ruleset || '');
    const lower = rs.toLowerCase();
    const word = Object.prototype.hasOwnProperty.call(words, lower) ? words[lower] : rs;
    return String(c.name || '') + JOINT + word + JOINT + String(c.region || '').toUpperCase();
  }

  function characterValue(c) {
    return [c.region || '', c.ruleset || '', c.name || ''].join('|');
  }

  // automaticLabel(detected name, words = COPY.settings).
  function automaticLabel(detected, words) {
    return detected ? words.characterAutoNow(detected) : words.characterAuto;
  }

  function secondsLeft(expiry, now) {
    const e = ms(expiry);
    const n = ms(now);
    if (Number.isNaN(e) || Number.isNaN(n)) return 0;
    return Math.max(0, Math.floor((e - n) / 1000));
  }

  function countdown(expiry, now) {
    const s = secondsLeft(expiry, now);
    return { m: Math.floor(s / 60), s: s % 60 };
  }

  function expiryShare(expiry, now) {
    return Math.min(1, secondsLeft(expiry, now) / LINK_SECONDS);
  }

  function lastMinute(expiry, now) {
    return secondsLeft(expiry, now) <= LATE_SECONDS;
  }

  // saveStrip(dirty, saving, words = COPY.settings): {text, enabled}.
  function saveStrip(dirty, saving, words) {
    return { text: dirty ? words.unsaved : words.noChanges, enabled: !!dirty && !saving };
  }

  function cutName(name, max) {
    if (name.length <= max) return name;
    return name.slice(0, Math.max(1, max - 1)) + ELLIPSIS;
  }

  // Shortens a folder path at its separators, never inside a name.
  function pathTruncate(path, max) {
    const p = String(path || '');
    if (p.length <= max) return p;
    const sep = p.includes('\\') ? '\\' : '/';
    const segs = p.split(sep);
    if (segs.length < 3) return cutName(p, max);
    const n = segs.length;
    const head = segs[0] + sep + ELLIPSIS + sep;
    if (n > 3) {
      const two = head + segs[n - 2] + sep + segs[n - 1];
      if (two.length <= max) return two;
    }
    const one = head + segs[n - 1];
    if (one.length <= max) return one;
    return head + cutName(segs[n - 1], Math.max(2, max - head.length));
  }

  // The first segment of `path` that `other` does not share, by position.
  function firstDifference(segs, others) {
    for (let i = 0; i < segs.length; i++) {
      if (segs[i] !== others[i]) return i;
    }
    return segs.length;
  }

  // `path` shortened so that it still tells itself from `other`: the head,
  // the segment where the two part, and the last segment, each gap an
  // ellipsis. When that is over the maximum, the telling segment is cut on
  // the side away from where it differs.
  function telling(path, other, max) {
    const sep = path.includes('\\') ? '\\' : '/';
    const segs = path.split(sep);
    const others = String(other).split(other.includes('\\') ? '\\' : '/');
    const n = segs.length;
    const d = firstDifference(segs, others);
    if (n < 3 || d === 0 || d >= n - 2) return pathTruncate(path, max);
    const before = segs[0] + sep + (d > 1 ? ELLIPSIS + sep : '');
    const after = sep + (d < n - 2 ? ELLIPSIS + sep : '') + segs[n - 1];
    let mid = segs[d];
    const room = max - before.length - after.length;
    if (mid.length > room && room >= 4) {
      const o = others[d] || '';
      let k = 0;
      while (k < mid.length && mid[k] === o[k]) k++;
      mid = k < room - 1 ? mid.slice(0, room - 1) + ELLIPSIS : ELLIPSIS + mid.slice(mid.length - (room - 1));
    }
    return before + mid + after;
  }

  // Paths shortened as pathTruncate does, but two different paths never end
  // up the same: the part that tells them apart stays.
  function pathsTruncate(paths, max) {
    const list = paths.map((p) => String(p || ''));
    const out = list.map((p) => pathTruncate(p, max));
    for (let i = 0; i < list.length; i++) {
      const twin = list.findIndex((q, j) => j !== i && q !== list[i] && pathTruncate(q, max) === out[i]);
      if (twin >= 0) out[i] = telling(list[i], list[twin], max);
    }
    return out;
  }

  function pathBudget(width, wide) {
    return (width >= 700 ? 56 : 38) + (wide ? 6 : 0);
  }

  return Object.freeze({
    CHECK_GAP_MS, LINK_SECONDS, LATE_SECONDS, AGO_CEILING_DAYS, SITE_LOCALE,
    pathTruncate, pathsTruncate, pathBudget, clock, dayMonth, weekdayDayMonth, longDay, stamp, compactAgo, ago,
    when, lastPlayed, creditText, reportCredit, usualCredit, currentReport, addonSummary, addonRows,
    fightRows, advancedView, checker, checkedLine, characterLabel, characterValue, automaticLabel,
    countdown, secondsLeft, expiryShare, lastMinute, saveStrip,
  });
})();

if (typeof module !== 'undefined' && module.exports) {
  module.exports = FORMAT;
}
