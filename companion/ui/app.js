// The window's page: polls the status snapshot, draws the four pages from
// it by regions, and sends what the user does to the api/ actions.
//
// Every text that arrives in a snapshot or an answer reaches the page
// through textContent or an attribute setter only; nothing here parses
// markup.
'use strict';

(function main() {
  const POLL_MS = 2000;
  const NOTE_MS = 4000;
  const FLASH_MS = 4000;
  const ENTER_MS = 160;
  const SLOW_FIRST_POLL_MS = 1500;
  const UPDATED_MS = 30000;
  const REPORT_ROWS = 10;
  const COPIED_MS = 2000;
  const REFUSED_LINK_MS = 6000;
  const FLASH_CLASS_MS = 1200;
  const TICK_MS = 1000;
  const PAGES = ['status', 'reports', 'device', 'settings'];
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const J = COPY.footer.joint;

  const $ = (id) => document.getElementById(id);

  // ---- Page state ----------------------------------------------------
  let snap = null;
  let page = null;
  let wasPaired = null;
  let baseline = null;
  let saving = false;
  let fillKey = null;
  let lastHeadlineKey = null;
  let updatedSince = null;
  const local = {
    pairOpen: false,
    confirmForget: false,
    forgot: null, // {revoked} while the forgotten line shows
    flash: false,
    flashDrawn: false,
    busyPair: false,
    starting: false,
    reopening: false,
    cancelling: false,
    forgetting: false,
    removing: '',
    checkError: '',
    pollFailed: false,
    installingAddon: '',
    addonError: '',
    updateDismissed: false,
  };
  const cache = new Map();
  const noteTimers = new Map();
  const gate = FORMAT.checker(checkRequest, () => Date.now());

  // ---- Building elements ---------------------------------------------
  // el(tag, props, ...children): props set attributes (class, title,
  // data-*, aria-*) through setAttribute and `text` through textContent;
  // strings among the children become text nodes.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    if (props) {
      for (const [name, value] of Object.entries(props)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === 'text') node.textContent = String(value);
        else if (name === 'on') for (const [ev, fn] of Object.entries(value)) node.addEventListener(ev, fn);
        else if (name === 'disabled') node.disabled = true;
        else if (name === 'value') node.value = String(value);
        else node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    append(node, children);
    return node;
  }

  function append(node, children) {
    for (const c of children) {
      if (c === undefined || c === null || c === false) continue;
      if (Array.isArray(c)) append(node, c);
      else if (typeof c === 'string') node.appendChild(document.createTextNode(c));
      else node.appendChild(c);
    }
  }

  function icon(name, size) {
    const g = UI_ICONS[name];
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 ' + g.box + ' ' + g.box);
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.setAttribute('class', 'icon icon-' + g.kind);
    for (const d of g.body) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      if (g.kind === 'fill') {
        path.setAttribute('fill', 'currentColor');
        path.setAttribute('fill-rule', 'evenodd');
      } else {
        path.setAttribute('fill', 'none');
        path.setAttribute('stroke', 'currentColor');
        path.setAttribute('stroke-width', String((2 * g.box) / size));
        path.setAttribute('stroke-linecap', 'round');
        path.setAttribute('stroke-linejoin', 'round');
      }
      svg.appendChild(path);
    }
    return svg;
  }

  const dot = (tone, live) => el('span', { class: 'dot tone-' + tone + (live ? ' live' : ''), 'aria-hidden': 'true' });
  const spinner = (size) => el('span', { class: 'spinner' + (size ? ' ' + size : ''), 'aria-hidden': 'true' });

  function ease(node) {
    node.classList.remove('enter');
    void node.offsetWidth;
    node.classList.add('enter');
    setTimeout(() => node.classList.remove('enter'), ENTER_MS);
  }

  // ---- Regions ---------------------------------------------------------
  function region(name, container, data, render) {
    const text = JSON.stringify(data === undefined ? null : data);
    if (cache.get(name) === text) return false;
    cache.set(name, text);
    const active = document.activeElement;
    const fid = active && active !== container && container.contains(active) ? active.getAttribute('data-fid') : null;
    const kept = {};
    for (const input of container.querySelectorAll('[data-keep]')) kept[input.getAttribute('data-keep')] = input.value;
    render();
    for (const input of container.querySelectorAll('[data-keep]')) {
      const key = input.getAttribute('data-keep');
      if (Object.prototype.hasOwnProperty.call(kept, key) && input.value === '') input.value = kept[key];
    }
    if (fid) {
      for (const n of container.querySelectorAll('[data-fid]')) {
        if (n.getAttribute('data-fid') === fid) {
          n.focus({ preventScroll: true });
          break;
        }
      }
    }
    return true;
  }

  // ---- Requests ----------------------------------------------------------
  function down() {
    return { ok: false, error: { code: 'local', message: COPY.localDown } };
  }

  async function call(method, path, body) {
    let res;
    try {
      res = method === 'GET'
        ? await fetch(path, { cache: 'no-store' })
        : await fetch(path, {
          method: 'POST',
          cache: 'no-store',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body || {}),
        });
    } catch (e) {
      return down();
    }
    let env;
    try {
      env = await res.json();
    } catch (e) {
      return down();
    }
    if (!env || typeof env !== 'object' || typeof env.ok !== 'boolean') return down();
    if (env.ok) {
      if (!env.data || typeof env.data !== 'object') return down();
      return { ok: true, data: env.data };
    }
    const e = env.error && typeof env.error === 'object' ? env.error : {};
    return {
      ok: false,
      error: {
        code: typeof e.code === 'string' ? e.code : '',
        message: typeof e.message === 'string' && e.message !== '' ? e.message : COPY.localDown,
      },
    };
  }

  const post = (path, body) => call('POST', path, body);

  // ---- Small pieces -----------------------------------------------------
  function noteNode(id) {
    return id === 'device-note' ? deviceNote : $(id);
  }

  function note(id, kind, text) {
    const node = noteNode(id);
    if (!node) return;
    clearTimeout(noteTimers.get(id));
    noteTimers.delete(id);
    node.className = 'note-line' + (text ? ' note' + (kind ? ' ' + kind : '') : '');
    node.replaceChildren();
    if (text) {
      if (kind === 'ok') node.appendChild(icon('check', 14));
      node.appendChild(document.createTextNode(text));
      if (kind !== 'bad') {
        noteTimers.set(id, setTimeout(() => note(id, '', ''), NOTE_MS));
      }
    }
    const row = node.parentElement;
    if (row && row.classList.contains('save-row')) row.classList.toggle('has-note', !!text);
  }

  async function busy(button, label, request) {
    const former = Array.from(button.childNodes);
    button.disabled = true;
    button.replaceChildren(document.createTextNode(label));
    try {
      return await request();
    } finally {
      button.replaceChildren(...former);
      button.disabled = false;
    }
  }

  async function copyText(text) {
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(text);
        return true;
      }
    } catch (e) {
      // fall back to the copy command below
    }
    const area = el('textarea', { class: 'offscreen', readonly: true, 'aria-hidden': 'true' });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    area.remove();
    return ok;
  }

  function copiedLabel(button) {
    if (button.dataset.copied) return;
    const former = Array.from(button.childNodes);
    button.dataset.copied = '1';
    button.classList.add('ok');
    button.replaceChildren(icon('check', 14), document.createTextNode(COPY.reports.copied));
    setTimeout(() => {
      button.replaceChildren(...former);
      button.classList.remove('ok');
      delete button.dataset.copied;
    }, COPIED_MS);
  }

  async function copyButton(button, text) {
    if (await copyText(text)) copiedLabel(button);
  }

  let trayTimer = null;
  function trayStrip(text, forMs) {
    clearTimeout(trayTimer);
    $('tray-bar-text').textContent = text;
    $('tray-bar').hidden = false;
    if (forMs) trayTimer = setTimeout(() => { $('tray-bar').hidden = true; }, forMs);
  }

  window.trayNotice = function trayNotice(text) {
    trayStrip(text ? String(text) : COPY.trayNotice, 0);
  };

  async function openLink(url) {
    if (!url || url === '#') return;
    const r = await post('api/open', { url });
    if (!r.ok) trayStrip(r.error.message, REFUSED_LINK_MS);
  }

  function ext(props, ...children) {
    return el('a', Object.assign({ 'data-open': true }, props), ...children);
  }

  // ---- The poll ----------------------------------------------------------
  async function refresh() {
    const r = await call('GET', 'api/status');
    if (r.ok) {
      $('poll-bar').hidden = true;
      local.pollFailed = false;
      applySnapshot(r.data);
      return;
    }
    showDown();
    if (!local.pollFailed) {
      local.pollFailed = true;
      if (snap) {
        renderStatus(snap);
        renderReports(snap);
        renderChip(snap);
      }
    }
  }

  function showDown() {
    const bar = $('poll-bar');
    bar.replaceChildren(dot('bad'), el('span', { class: 'strip-text', text: COPY.localDown }));
    bar.hidden = false;
    $('first-check').hidden = true;
  }

  function applySnapshot(s) {
    const first = snap === null;
    const justPaired = !first && wasPaired === false && s.paired === true;
    snap = s;
    wasPaired = !!s.paired;
    if (first) {
      $('first-check').hidden = true;
      $('pages').hidden = false;
      ease($('pages'));
      show(s.paired ? 'status' : 'device', false);
    }
    renderChrome(s);
    renderStatus(s);
    renderReports(s);
    renderDevice(s);
    renderSettings(s);
    if (local.forgot && !s.paired) renderForgotten(s, local.forgot.revoked);
    if (justPaired) onConnected();
  }

  function onConnected() {
    local.flash = true;
    local.flashDrawn = false;
    local.pairOpen = false;
    endForgotten();
    if (page !== 'device') {
      local.flash = false;
      return;
    }
    renderDevice(snap);
    setTimeout(() => {
      local.flash = false;
      if (page === 'device') show('status', true);
      renderDevice(snap);
    }, FLASH_MS);
  }

  // ---- Navigation ----------------------------------------------------------
  function show(name, focus) {
    const prev = page;
    if (prev === 'settings' && name !== 'settings' && snap && isDirty()) fillSettings(snap);
    page = name;
    for (const id of PAGES) $(id).hidden = id !== name;
    if (prev && prev !== name) ease($(name));
    for (const door of document.querySelectorAll('.door')) {
      if (door.dataset.page === name) door.setAttribute('aria-current', 'page');
      else door.removeAttribute('aria-current');
    }
    if (prev === 'device' && name !== 'device') {
      local.confirmForget = false;
      local.flash = false;
      endForgotten();
      if (snap) renderDevice(snap);
    }
    if (name === 'settings') fitCharacterLabel();
    if (focus) $(name + '-heading').focus({ preventScroll: true });
  }

  // ---- Chrome ----------------------------------------------------------------
  function justUpdated(s) {
    if (s.updated_to && updatedSince === null && document.visibilityState === 'visible') {
      updatedSince = Date.now();
      setTimeout(() => { if (snap) renderChrome(snap); }, UPDATED_MS + 50);
    }
    return updatedSince !== null && Date.now() - updatedSince < UPDATED_MS;
  }

  function renderChrome(s) {
    const site = s.site_base_url || '';
    $('wordmark').setAttribute('href', site || '#');
    const updated = justUpdated(s);
    region('nav-foot', $('nav-foot'), {
      version: s.app_version || '', site, updated,
    }, () => {
      const v = $('foot-version');
      v.replaceChildren(COPY.footer.version(s.app_version || ''));
      if (updated) v.append(J, el('span', { class: 'tone-on-text just-updated', text: COPY.footer.justUpdated }));
      const link = $('foot-site');
      link.textContent = COPY.footer.site;
      link.setAttribute('href', site || '#');
    });
    $('update-bar').hidden = !(s.update_staged && !local.updateDismissed);
    renderChip(s);
  }

  function renderChip(s) {
    const chip = $('chip');
    // Paired with uploads behind is no green light: the dot takes their tone.
    const behind = s.paired && s.behind ? (s.behind.tone === 'bad' ? 'bad' : 'warn') : '';
    const data = {
      paired: !!s.paired, label: s.account_label || '', device: s.device_name || '', down: local.pollFailed, behind,
    };
    region('chip', chip, data, () => {
      const name = data.paired ? data.label : COPY.chip.notConnected;
      const sub = data.down ? COPY.chip.down : data.paired ? data.device : COPY.chip.idle;
      chip.replaceChildren(
        dot(data.down ? 'bad' : data.paired ? data.behind || 'on' : 'off'),
        el('span', { class: 'chip-text' },
          el('span', { class: 'chip-name' + (data.paired ? '' : ' muted'), title: name, text: name }),
          el('span', { class: 'chip-sub', text: sub })));
      chip.hidden = !name && !sub;
    });
  }

  // ---- Status ------------------------------------------------------------------
  function currentOf(s, now) {
    const p = s.pipeline || {};
    if (p.report_id) {
      const row = (s.reports || []).find((r) => r.key === p.report_key);
      return {
        zone: (row && row.zone) || '',
        credit: s.credit || { state: 'none' },
        start: row ? FORMAT.when(row.started_at, now, COPY.reports) : '',
        visibility: COPY.settings.visibilitySaved[s.visibility] || '',
        written: p.last_append ? FORMAT.ago(p.last_append, now) : '',
      };
    }
    return p.report_key ? 'starting' : 'none';
  }

  function reportFacts(cur) {
    const r = FORMAT.currentReport(cur.zone, cur.credit, COPY.status);
    const line = el('div', { class: 'facts-line' });
    const parts = [r.lead, cur.start, cur.visibility].filter((t) => t);
    line.append(parts.join(J));
    if (!r.credited) {
      line.append(J);
      if (r.nameless) line.append(el('span', { class: 'muted', text: r.text }));
      else line.append(el('span', { class: 'warn', title: r.help, text: r.text }));
    }
    const out = [line];
    if (cur.written) out.push(el('div', { class: 'sub muted', text: COPY.status.logWritten(cur.written) }));
    return out;
  }

  function renderStatus(s) {
    const now = Date.now();
    const p = s.pipeline || {};
    const failed = local.pollFailed;
    const h = s.headline || {};
    const hl = failed
      ? { key: 'unavailable', tone: 'off', title: COPY.status.unavailableTitle, sub: COPY.status.unavailableSub }
      : { key: h.key || '', tone: h.tone || 'off', title: h.title || '', sub: h.sub || '', action: h.action || null };
    const link = p.report_id ? (s.site_base_url || '') + '/reports/' + p.report_id : '';
    // While uploads are behind no row speaks of fights on their way.
    const rows = FORMAT.fightRows(p, COPY.status, !!s.behind);
    const figure = !failed && rows && rows.figure !== null ? rows.figure : null;
    const cur = currentOf(s, now);
    const hero = !failed && hl.key === 'logging' && typeof cur === 'object' ? cur : null;

    const plate = $('headline');
    region('headline', plate, { hl, link, figure, hero }, () => drawHeadline(plate, hl, link, figure, hero));

    const addon = FORMAT.addonRows(s.addon_update);
    const ls = s.last_sync || {};
    const data = {
      failed,
      paired: !!s.paired,
      report: hero ? null : cur,
      rows,
      figure,
      held: p.held || null,
      queuedFights: p.queued_fights || 0,
      addon: {
        line: s.addon_line || '', stale: !!s.addon_stale, never: !!s.addon_never,
        help: s.addon_help || '', title: s.addon_seen_title || '',
        skipped: Array.isArray(s.addon_skipped) ? s.addon_skipped : [],
        lines: FORMAT.addonSummary(addon.lines, COPY.status.upToDate), offers: addon.offers,
        checked: FORMAT.checkedLine(s.checked, now, COPY.status),
      },
      sync: { state: ls.state || '', count: ls.count || 0, ago: ls.at ? FORMAT.ago(ls.at, now) : '', title: ls.title || '', line: ls.line || '' },
      checking: gate.running,
      checkOpen: gate.open(),
      checkError: local.checkError,
      installing: local.installingAddon,
      addonError: local.addonError,
    };
    const facts = $('status-rows');
    facts.classList.toggle('dim', failed);
    $('folders-plate').classList.toggle('dim', failed);
    region('status-rows', facts, data, () => drawFacts(facts, data));

    const budget = FORMAT.pathBudget(window.innerWidth, true);
    const { shorts, unusable } = folderPaths(s, budget);
    const installs = (s.installs || []).map((i, n) => ({
      name: i.flavor_name || i.flavor || '',
      path: i.path || '',
      short: shorts[n],
      watching: !!i.watching,
      played: FORMAT.lastPlayed(i.last_played, now, COPY.status),
      adv: FORMAT.advancedView(i, hl.key, COPY.status),
    }));
    region('installs', $('installs'), { installs, unusable, key: h.key || '' },
      () => drawInstalls($('installs'), installs, unusable, h.key || ''));
  }

  // The installs' paths and the stored folders that cannot be used (each
  // with its path and its reason), shortened to the budget together so
  // that no two read the same.
  function folderPaths(s, budget) {
    const installs = (s.installs || []).map((i) => i.path || '');
    const bad = Array.isArray(s.unusable_folders) ? s.unusable_folders : [];
    const all = FORMAT.pathsTruncate(installs.concat(bad.map((u) => u.path || '')), budget);
    return {
      shorts: all.slice(0, installs.length),
      unusable: bad.map((u, n) => ({ path: u.path || '', short: all[installs.length + n], reason: u.reason || '' })),
    };
  }

  function drawHeadline(plate, hl, link, figure, hero) {
    plate.setAttribute('data-tone', hl.tone);
    plate.setAttribute('data-key', hl.key);
    let mark;
    if (hl.key === 'connecting') mark = spinner('state');
    else if (hl.key === 'not_connected' || hl.key === 'signed_out') mark = dot('off');
    else mark = dot(hl.tone, hl.key === 'logging');
    const top = el('div', { class: 'headline-top' },
      el('div', { class: 'headline-words' },
        el('h2', { class: 'headline-title' }, mark, el('span', { text: hl.title })),
        el('p', { class: 'headline-sub', text: hl.sub })),
      figure !== null
        ? el('div', { class: 'figure' },
          el('span', { class: 'figure-number', text: String(figure) }),
          el('span', { class: 'figure-words', text: COPY.status.figFights(figure) }))
        : null);
    const foot = [];
    if (hero) foot.push(el('div', { class: 'hero-facts' }, reportFacts(hero)));
    if (hl.action && hl.action.label) {
      const signIn = hl.key === 'not_connected' || hl.key === 'signed_out';
      foot.push(el('button', {
        type: 'button',
        class: 'button primary',
        'data-fid': 'headline-action',
        text: hl.action.label,
        on: {
          click: () => {
            if (signIn) {
              show('device', false);
              startConnect();
            } else if (PAGES.includes(hl.action.page)) {
              show(hl.action.page, true);
            }
          },
        },
      }));
      if (signIn) foot.push(el('p', { class: 'fine', text: COPY.device.signInNote }));
    }
    if (hl.key === 'logging' && link) {
      foot.push(ext({ class: 'quiet report-link', href: link, 'data-fid': 'report-link' },
        COPY.status.reportLogging, icon('chevron-right', 16)));
    }
    plate.replaceChildren(top);
    if (foot.length) plate.append(el('div', { class: 'headline-foot' }, foot));
    if (hl.key !== lastHeadlineKey) {
      for (const child of plate.children) ease(child);
      lastHeadlineKey = hl.key;
    }
  }

  function factRow(label, ...value) {
    return el('div', { class: 'fact' },
      Array.isArray(label) ? el('div', { class: 'fact-label' }, label) : el('div', { class: 'fact-label', text: label }),
      el('div', { class: 'fact-value' }, value));
  }

  function drawFacts(box, d) {
    const out = [];
    if (d.failed) out.push(el('p', { class: 'caption', text: COPY.status.lastKnown }));
    if (d.report !== null) {
      if (d.report === 'none') out.push(factRow(COPY.status.rows.report, el('span', { class: 'muted', text: COPY.status.noReport })));
      else if (d.report === 'starting') out.push(factRow(COPY.status.rows.report, COPY.status.starting));
      else out.push(factRow(COPY.status.rows.report, reportFacts(d.report)));
    }
    if (d.rows && d.figure === null) {
      out.push(factRow(COPY.status.rows.fights, el('div', { text: d.rows.text }),
        d.rows.help && !d.failed ? el('div', { class: 'sub muted', text: d.rows.help }) : null));
    }
    if (d.rows && ((d.rows.queued || 0) > 0 || d.held)) {
      const n = d.rows.queued !== null && d.rows.queued !== undefined ? d.rows.queued : d.queuedFights || 0;
      out.push(factRow(COPY.status.rows.queued,
        el('div', { class: d.held ? 'warn' : '', text: String(n) }),
        d.held ? el('div', { class: 'sub warn', text: COPY.status.held(d.held) }) : null));
    }
    // Addon
    const label = [el('span', { text: COPY.status.rows.addon })];
    if (d.paired) {
      if (d.checking) {
        label.push(el('span', { class: 'checking' }, spinner('small'), COPY.status.checking));
      } else {
        label.push(el('button', {
          type: 'button',
          class: 'quiet small',
          'data-fid': 'check-now',
          disabled: !d.checkOpen || d.failed,
          text: COPY.status.checkNow,
          on: { click: onCheckNow },
        }));
      }
    }
    const a = d.addon;
    const value = [el('div', {
      class: a.stale ? 'warn' : a.never ? 'muted' : '',
      title: a.title || null,
      text: a.line,
    })];
    if ((a.stale || a.never) && a.help) value.push(el('div', { class: 'sub muted', text: a.help }));
    for (const l of a.lines) value.push(el('div', { class: 'sub' + (l.muted ? ' muted' : ''), text: l.text }));
    for (const t of a.skipped) value.push(el('div', { class: 'sub warn', 'data-fid': 'addon-skipped', text: t }));
    if (a.checked) value.push(el('div', { class: 'sub muted', text: a.checked }));
    if (d.addonError) value.push(el('div', { class: 'sub warn', text: d.addonError }));
    if (a.offers.length) {
      value.push(el('div', { class: 'offers' }, a.offers.map((o, i) => {
        const running = d.installing === o.path;
        return el('button', {
          type: 'button',
          class: 'button secondary small',
          'data-fid': 'offer-' + i,
          disabled: !!d.installing || d.failed,
          on: { click: () => onInstallAddon(o.path) },
        }, running ? [spinner('small'), COPY.status.installingAddon] : o.label);
      })));
    }
    if (d.checkError) value.push(el('div', { class: 'sub warn', text: d.checkError }));
    out.push(factRow(label, value));
    // Characters sent
    const sy = d.sync;
    if (sy.state === 'sent') out.push(factRow(COPY.status.rows.lastSync, el('span', { title: sy.title || null, text: COPY.status.lastSyncSent(sy.count, sy.ago) })));
    else if (sy.state === 'refused') out.push(factRow(COPY.status.rows.lastSync, el('span', { class: 'warn', text: sy.line })));
    else if (sy.state === 'none') out.push(factRow(COPY.status.rows.lastSync, el('span', { class: 'muted', text: sy.line })));
    box.replaceChildren(...out);
  }

  function advancedLabel(adv) {
    if (adv.kind === 'on') return el('span', { class: 'adv on' }, icon('check', 14), adv.text);
    if (adv.kind === 'warn') return el('span', { class: 'adv warn' }, dot('warn'), adv.text);
    return el('span', { class: 'adv' + (adv.kind === 'muted' ? ' muted' : '') }, adv.text);
  }

  function drawInstalls(box, installs, unusable, key) {
    const cannot = unusable.map((u) => el('div', { class: 'install unusable' },
      el('div', { class: 'install-top' }, el('span', { class: 'install-name warn', text: COPY.status.folderUnusable })),
      el('div', { class: 'path mono', title: u.path, text: u.short }),
      el('div', { class: 'sub warn', text: u.reason })));
    if (!installs.length && cannot.length) {
      box.replaceChildren(...cannot);
      return;
    }
    if (!installs.length) {
      if (key === 'no_folder') {
        box.replaceChildren(el('p', { class: 'note-line', text: COPY.status.noFolders }));
      } else {
        box.replaceChildren(el('p', { class: 'note-line' }, COPY.status.noInstall, ' ',
          el('button', {
            type: 'button', class: 'quiet small', 'data-fid': 'no-install-settings', text: COPY.status.noInstallLink,
            on: { click: () => show('settings', true) },
          }), '.'));
      }
      return;
    }
    box.replaceChildren(...installs.map((i) => el('div', { class: 'install' },
      el('div', { class: 'install-top' },
        el('span', { class: 'install-name', text: i.name }),
        i.watching ? el('span', { class: 'tag', title: COPY.status.watchingTitle, text: COPY.status.watching }) : null,
        advancedLabel(i.adv),
        el('span', { class: 'played', text: i.played })),
      el('div', { class: 'path mono', title: i.path, text: i.short }),
      i.adv.help ? el('div', { class: 'sub warn', text: i.adv.help }) : null)), ...cannot);
  }

  async function checkRequest() {
    local.checkError = '';
    const r = await post('api/check', {});
    if (r.ok) applySnapshot(r.data);
    else local.checkError = r.error.message;
    return r;
  }

  async function onCheckNow() {
    const pending = gate.press();
    if (snap) renderStatus(snap);
    await pending;
    if (snap) renderStatus(snap);
  }

  async function onInstallAddon(path) {
    if (local.installingAddon) return;
    local.installingAddon = path;
    local.addonError = '';
    if (snap) renderStatus(snap);
    const r = await post('api/addon/install', { path });
    local.installingAddon = '';
    if (r.ok) applySnapshot(r.data);
    else local.addonError = r.error.message;
    if (snap) renderStatus(snap);
  }

  // ---- Reports -------------------------------------------------------------------
  function renderReports(s) {
    const now = Date.now();
    const site = s.site_base_url || '';
    const all = $('reports-all');
    all.setAttribute('href', site ? site + '/logs' : '#');
    all.hidden = !s.paired;
    const panel = $('report-panel');
    panel.classList.toggle('dim', local.pollFailed);
    const list = Array.isArray(s.reports) ? s.reports : [];
    const usual = FORMAT.usualCredit(list);
    const data = {
      paired: !!s.paired,
      count: list.length,
      fights: list.reduce((n, r) => n + (Number(r.fights) || 0), 0),
      rows: list.slice(0, REPORT_ROWS).map((r) => ({
        zone: r.zone || '',
        url: r.url || '',
        done: !!r.done,
        when: FORMAT.when(r.started_at, now, COPY.reports),
        fights: Number(r.fights) || 0,
        credit: FORMAT.reportCredit(r, COPY.status.credit),
      })),
      usual,
      behind: !!s.behind,
    };
    region('reports', panel, data, () => drawReports(panel, data));
  }

  function drawReports(panel, d) {
    if (!d.count) {
      if (!d.paired) {
        panel.replaceChildren(el('div', { class: 'empty' },
          el('p', { class: 'empty-title', text: COPY.reports.unpairedTitle }),
          el('button', {
            type: 'button', class: 'button primary', 'data-fid': 'reports-sign-in', text: COPY.reports.unpairedButton,
            on: { click: () => { show('device', false); startConnect(); } },
          })));
      } else {
        panel.replaceChildren(el('div', { class: 'empty' },
          el('p', { class: 'empty-title', text: COPY.reports.emptyTitle }),
          el('p', { class: 'note-line', text: COPY.reports.emptyBody })));
      }
      return;
    }
    panel.replaceChildren(
      el('div', { class: 'band' }, el('span', { class: 'band-count', text: COPY.reports.band(d.count, d.fights) })),
      el('ul', { class: 'report-rows' }, d.rows.map((r, i) => reportRow(r, i, d.usual, d.behind))));
  }

  function reportRow(r, i, usual, behind) {
    let marker = el('span', { class: 'marker' });
    if (!r.done) marker = el('span', { class: 'marker' }, el('span', { class: 'marker-live', 'aria-hidden': 'true' }));
    else if (!r.url) marker = el('span', { class: 'marker' }, el('span', { class: 'marker-pending', 'aria-hidden': 'true' }));
    const zone = r.zone || COPY.reports.unnamed;
    const name = r.url
      ? ext({ class: 'report-zone row-link', href: r.url, 'data-fid': 'report-' + i }, zone)
      : el('span', { class: 'report-zone', text: zone });
    const meta = el('div', { class: 'report-meta' });
    const parts = [r.when, COPY.reports.fights(r.fights)].filter((t) => t);
    meta.append(parts.join(J));
    if (!r.done) meta.append(J, el('span', { class: 'live-text', text: COPY.reports.inProgress }));
    const c = r.credit;
    if (c.kind === 'absent') {
      // While uploads are behind the headline says why; the row promises nothing.
      const words = behind ? COPY.reports.notOnSite : COPY.reports.notOnSite + J + COPY.reports.notOnSiteWhen;
      meta.append(J, el('span', { class: 'muted', text: words }));
    } else if (c.kind === 'credited') {
      if (c.name !== usual) {
        const words = COPY.status.credit.credited('\u0000').split('\u0000');
        meta.append(J, words[0], el('strong', { class: 'credited', text: c.name.replace(/-/g, ' ') }), words[1] || '');
      }
    } else if (c.kind === 'noname') {
      meta.append(J, el('span', { text: c.text }));
    } else {
      meta.append(J, el('span', { class: 'warn', title: COPY.status.credit.notYetHelp, text: c.text }));
    }
    const right = r.url
      ? el('button', {
        type: 'button', class: 'quiet small', 'data-fid': 'copy-' + i, text: COPY.reports.copyLink,
        on: { click: (e) => copyButton(e.currentTarget, r.url) },
      })
      : el('span');
    return el('li', { class: 'report-row' }, marker, el('div', { class: 'report-text' }, name, meta), right);
  }

  // ---- Device --------------------------------------------------------------------
  let scrimNode = null;
  const deviceNote = el('p', { id: 'device-note', class: 'note-line', 'aria-live': 'polite' });

  function endForgotten() {
    if (local.forgot) {
      local.forgot = null;
      note('device-note', '', '');
    }
  }

  function renderDevice(s) {
    const c = s.connect || {};
    const list = Array.isArray(s.reports) ? s.reports : [];
    const data = {
      paired: !!s.paired,
      label: s.account_label || '',
      signedOut: s.signed_out ? s.signed_out.account_label || '' : null,
      backend: s.token_backend || '',
      backendName: s.token_backend_name || '',
      api: String(s.api_base_url || '').replace(/^https?:\/\//, ''),
      device: s.device_name || '',
      site: s.site_base_url || '',
      engine: s.engine_version || '',
      // What the site confirmed: the reports it holds and the fights it took.
      reports: list.filter((r) => r.report_id).length,
      fights: list.reduce((n, r) => n + (Number(r.uploaded) || 0), 0),
      behind: s.behind && s.behind.line ? { tone: s.behind.tone === 'bad' ? 'bad' : 'warn', line: s.behind.line } : null,
      seen: s.addon_seen_at ? FORMAT.ago(s.addon_seen_at, Date.now()) : '',
      connect: {
        state: c.state || 'idle', code: c.user_code || '', url: c.url || '', trouble: !!c.trouble,
        message: c.message || '', expires: c.expires_at || '',
      },
      local: {
        pairOpen: local.pairOpen, confirm: local.confirmForget, flash: local.flash, busyPair: local.busyPair,
        starting: local.starting, reopening: local.reopening, cancelling: local.cancelling, forgetting: local.forgetting,
      },
    };
    const panel = $('device-panel');
    region('device', panel, data, () => drawDevice(panel, data));
    tickCountdown();
  }

  function drawDevice(panel, d) {
    let view;
    if (d.paired) view = connectedView(d);
    else if (d.connect.state === 'waiting' || d.connect.state === 'blocked') view = signingInView(d);
    else view = notConnectedView(d);
    panel.replaceChildren(...view);
    // The dialog's scrim covers the whole window, chrome included, so it
    // lives at the body's level rather than inside the page.
    let refocus = null;
    if (scrimNode) {
      if (scrimNode.contains(document.activeElement)) refocus = document.activeElement.id;
      scrimNode.remove();
      scrimNode = null;
    }
    if (d.local.confirm) {
      scrimNode = forgetDialog();
      document.body.appendChild(scrimNode);
      if (refocus) $(refocus).focus();
    }
  }

  function stateLine(mark, text, role) {
    return el('p', { class: 'state-line', role: role || null }, mark, el('span', { text }));
  }

  function notConnectedView(d) {
    const failed = d.connect.state === 'failed';
    const hero = el('div', { class: 'plate ornate hero' }, stateLine(dot('off'), COPY.device.notConnected));
    if (failed && d.connect.message) hero.append(el('div', { class: 'alert', role: 'alert', text: d.connect.message }));
    if (d.signedOut !== null) hero.append(el('div', { class: 'alert', role: 'alert', text: COPY.device.signedOutBar(d.signedOut) }));
    if (d.signedOut !== null && d.behind) hero.append(el('div', { class: 'alert', role: 'status', text: d.behind.line }));
    hero.append(
      el('p', { class: 'lede', text: COPY.device.intro }),
      el('div', { class: 'actions' },
        el('button', {
          type: 'button', id: 'connect', class: 'button primary', 'data-fid': 'connect', disabled: d.local.starting,
          text: d.local.starting ? COPY.device.starting : failed ? COPY.device.tryAgain : COPY.device.signIn,
          on: { click: startConnect },
        })),
      el('p', { class: 'fine', text: COPY.device.signInNote }));
    if (d.local.pairOpen || failed) {
      const field = el('input', {
        id: 'pair-code', class: 'field mono', type: 'text', 'data-keep': 'pair-code', 'data-fid': 'pair-code',
        autocomplete: 'off', spellcheck: 'false', autocapitalize: 'off',
        placeholder: COPY.device.fallbackPlaceholder, 'aria-describedby': 'pair-help',
      });
      hero.append(el('form', { class: 'code-form', novalidate: true, on: { submit: onPair } },
        el('label', { for: 'pair-code', class: 'field-label', text: COPY.device.fallbackLabel }),
        el('div', { class: 'code-row' },
          field,
          el('button', {
            type: 'submit', class: 'button secondary', 'data-fid': 'pair-submit', disabled: d.local.busyPair,
            text: d.local.busyPair ? COPY.device.fallbackBusy : COPY.device.fallbackButton,
          })),
        el('p', { id: 'pair-help', class: 'help', text: COPY.device.fallbackHelp })));
    } else {
      hero.append(el('button', {
        type: 'button', class: 'quiet small', 'aria-expanded': 'false', 'data-fid': 'fallback-toggle',
        text: COPY.device.fallbackToggle,
        on: {
          click: () => {
            local.pairOpen = true;
            if (snap) renderDevice(snap);
            const f = $('pair-code');
            if (f) f.focus();
          },
        },
      }));
    }
    return [hero, deviceNote];
  }

  function signingInView(d) {
    const blocked = d.connect.state === 'blocked';
    const hero = el('div', { class: 'plate ornate hero' }, stateLine(spinner('state'), COPY.device.waiting, 'status'));
    if (!blocked) hero.append(el('p', { class: 'lede', text: COPY.device.opened }));
    hero.append(
      el('div', { class: 'code-block' },
        el('div', { class: 'code-head' },
          el('span', { class: 'field-label', text: COPY.device.checkCode }),
          el('span', { id: 'countdown', class: 'countdown', 'data-expires': d.connect.expires || null })),
        el('div', { class: 'user-code', text: d.connect.code }),
        el('div', { class: 'expiry', 'aria-hidden': 'true' }, el('div', { id: 'expiry-fill', class: 'expiry-fill' }))));
    if (d.connect.trouble) hero.append(el('p', { class: 'note-line warn', text: COPY.device.trouble }));
    if (blocked) {
      hero.append(
        el('p', { class: 'lede', text: COPY.device.blocked }),
        el('label', { for: 'connect-url', class: 'field-label', text: COPY.device.linkLabel }),
        el('input', {
          id: 'connect-url', class: 'field mono', type: 'text', readonly: true, value: d.connect.url, 'data-fid': 'connect-url',
          on: { focus: (e) => e.currentTarget.select() },
        }));
    }
    const buttons = el('div', { class: 'actions' });
    if (blocked) {
      buttons.append(el('button', {
        type: 'button', class: 'button primary', 'data-fid': 'copy-connect', text: COPY.device.copyLink,
        on: { click: (e) => copyButton(e.currentTarget, d.connect.url) },
      }));
    } else {
      buttons.append(el('button', {
        type: 'button', class: 'button secondary', 'data-fid': 'reopen', disabled: d.local.reopening,
        text: d.local.reopening ? '...' : COPY.device.reopen, on: { click: onReopen },
      }));
    }
    buttons.append(el('button', {
      type: 'button', class: 'button danger', 'data-fid': 'cancel-connect', disabled: d.local.cancelling,
      text: COPY.device.cancel, on: { click: onCancel },
    }));
    hero.append(buttons);
    return [hero, deviceNote];
  }

  function connectedView(d) {
    const hero = el('div', { class: 'plate ornate hero' },
      stateLine(dot(d.behind ? d.behind.tone : 'on'), COPY.device.connectedAs(d.label)));
    if (d.behind) hero.append(el('div', { class: 'alert', role: 'status', text: d.behind.line }));
    if (d.local.flash) {
      const animate = !local.flashDrawn;
      local.flashDrawn = true;
      hero.append(el('p', { class: 'flash-line' + (animate ? ' flash-in' : ''), role: 'status' }, icon('check', 14), COPY.device.flash));
      if (animate) {
        const panel = $('device-panel');
        panel.classList.add('flash');
        setTimeout(() => panel.classList.remove('flash'), FLASH_CLASS_MS);
      }
    }
    hero.append(el('p', { class: 'device-line mono', text: [d.device, d.api].filter((t) => t).join(J) }));
    const facts = el('div', { class: 'plate facts' });
    const rows = [
      [COPY.device.savedIn, d.backendName],
      [COPY.device.uploaded, COPY.device.uploadedValue(d.reports, d.fights)],
      [COPY.device.addonSeen, d.seen],
      [COPY.device.engine, d.engine],
    ];
    for (const [label, value] of rows) if (value) facts.append(factRow(label, value));
    const buttons = el('div', { class: 'actions' },
      el('button', {
        type: 'button', class: 'button secondary', 'data-fid': 'open-reports', text: COPY.device.openReports,
        on: { click: () => openLink(d.site ? d.site + '/logs' : '') },
      }),
      el('button', {
        type: 'button', id: 'forget', class: 'button danger', 'data-fid': 'forget', disabled: d.local.forgetting,
        text: d.local.forgetting ? COPY.device.forgetting : COPY.device.forget, on: { click: askForget },
      }));
    return [hero, facts, buttons, deviceNote];
  }

  function forgetDialog() {
    const scrim = el('div', {
      class: 'scrim',
      on: { click: (e) => { if (e.target === e.currentTarget) cancelForget(); } },
    });
    const no = el('button', {
      type: 'button', id: 'forget-no', class: 'button secondary', 'data-fid': 'forget-no', text: COPY.device.forgetNo,
      on: { click: cancelForget },
    });
    const yes = el('button', {
      type: 'button', id: 'forget-yes', class: 'button danger', 'data-fid': 'forget-yes', text: COPY.device.forgetYes,
      on: { click: onForget },
    });
    const dialog = el('div', {
      class: 'plate ornate dialog', role: 'alertdialog', 'aria-modal': 'true',
      'aria-labelledby': 'forget-title', 'aria-describedby': 'forget-body',
      on: {
        keydown: (e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            cancelForget();
          } else if (e.key === 'Tab') {
            e.preventDefault();
            (document.activeElement === no ? yes : no).focus();
          }
        },
      },
    },
    el('h2', { id: 'forget-title', class: 'dialog-title', text: COPY.device.forgetTitle }),
    el('p', { id: 'forget-body', class: 'lede', text: COPY.device.forgetBody }),
    el('div', { class: 'actions end' }, no, yes));
    scrim.appendChild(dialog);
    return scrim;
  }

  function tickCountdown() {
    const node = $('countdown');
    if (!node) return;
    const expires = node.getAttribute('data-expires');
    if (!expires) return;
    const now = Date.now();
    const left = FORMAT.countdown(expires, now);
    node.textContent = COPY.device.countdown(left.m, left.s);
    node.classList.toggle('late', FORMAT.lastMinute(expires, now));
    const fill = $('expiry-fill');
    if (fill) fill.style.width = Math.min(100, FORMAT.expiryShare(expires, now) * 100) + '%';
  }

  function deviceFailed(r) {
    if (snap) {
      cache.delete('device');
      renderDevice(snap);
    }
    note('device-note', 'bad', r.error.message);
  }

  async function startConnect() {
    if (local.starting) return;
    local.starting = true;
    endForgotten();
    note('device-note', '', '');
    if (snap) renderDevice(snap);
    const r = await post('api/connect', {});
    local.starting = false;
    if (r.ok) applySnapshot(r.data);
    else deviceFailed(r);
    if (snap) renderDevice(snap);
  }

  async function onPair(e) {
    e.preventDefault();
    const field = $('pair-code');
    const code = field ? field.value.trim() : '';
    if (!code) {
      note('device-note', 'bad', COPY.device.emptyCode);
      if (field) field.focus();
      return;
    }
    if (local.busyPair) return;
    local.busyPair = true;
    note('device-note', '', '');
    if (snap) renderDevice(snap);
    const r = await post('api/pair', { code });
    local.busyPair = false;
    if (!r.ok) {
      deviceFailed(r);
      const f = $('pair-code');
      if (f) f.focus();
      return;
    }
    const f = $('pair-code');
    if (f) f.value = '';
    local.pairOpen = false;
    applySnapshot(r.data);
    if (snap) renderDevice(snap);
  }

  async function onReopen() {
    if (local.reopening) return;
    local.reopening = true;
    note('device-note', '', '');
    if (snap) renderDevice(snap);
    const r = await post('api/connect/reopen', {});
    local.reopening = false;
    if (r.ok) applySnapshot(r.data);
    else deviceFailed(r);
    if (snap) renderDevice(snap);
  }

  async function onCancel() {
    if (local.cancelling) return;
    local.cancelling = true;
    note('device-note', '', '');
    if (snap) renderDevice(snap);
    const r = await post('api/connect/cancel', {});
    local.cancelling = false;
    if (!r.ok) {
      deviceFailed(r);
      return;
    }
    applySnapshot(r.data);
    if (snap) renderDevice(snap);
    const b = $('connect');
    if (b) b.focus();
  }

  function askForget() {
    local.confirmForget = true;
    if (snap) renderDevice(snap);
    const no = $('forget-no');
    if (no) no.focus();
  }

  function cancelForget() {
    local.confirmForget = false;
    if (snap) renderDevice(snap);
    const f = $('forget');
    if (f) f.focus();
  }

  async function onForget() {
    if (local.forgetting) return;
    local.forgetting = true;
    local.confirmForget = false;
    if (snap) renderDevice(snap);
    const r = await post('api/unpair', {});
    local.forgetting = false;
    if (!r.ok) {
      deviceFailed(r);
      return;
    }
    local.forgot = { revoked: r.data.revoked === true };
    local.pairOpen = false;
    applySnapshot(r.data);
    if (snap) renderDevice(snap);
    renderForgotten(snap, local.forgot.revoked);
  }

  function renderForgotten(s, revoked) {
    clearTimeout(noteTimers.get('device-note'));
    noteTimers.delete('device-note');
    deviceNote.className = 'note-line note forgotten';
    if (revoked) {
      deviceNote.replaceChildren(COPY.device.forgottenRemoved);
    } else {
      const site = s.site_base_url || '';
      deviceNote.replaceChildren(COPY.device.forgottenLocal,
        ext({ class: 'quiet', href: site ? site + '/account' : '#' }, COPY.device.forgottenLink),
        COPY.device.forgottenLocalEnd);
    }
  }

  // ---- Settings ----------------------------------------------------------------
  function formValues() {
    return {
      visibility: $('visibility').value,
      character: $('logging-character').value,
      keep: $('keep-addon').checked,
    };
  }

  function isDirty() {
    if (!baseline) return false;
    const v = formValues();
    return v.visibility !== baseline.visibility || v.character !== baseline.character || v.keep !== baseline.keep;
  }

  function settingsKey(s) {
    return JSON.stringify([
      s.visibility || '', s.characters || [], s.characters_left_out || 0,
      s.logging_character ? FORMAT.characterValue(s.logging_character) : '',
      s.detected_character || '', s.keep_addon_updated !== false,
    ]);
  }

  function fillSettings(s) {
    fillKey = settingsKey(s);
    baseline = {
      visibility: s.visibility || 'public',
      character: s.logging_character ? FORMAT.characterValue(s.logging_character) : '',
      keep: s.keep_addon_updated !== false,
    };
    $('visibility').value = baseline.visibility;
    $('keep-addon').checked = baseline.keep;
    const select = $('logging-character');
    const options = [el('option', { value: '', text: FORMAT.automaticLabel(s.detected_character || '', COPY.settings) })];
    for (const c of Array.isArray(s.characters) ? s.characters : []) {
      options.push(el('option', { value: FORMAT.characterValue(c), text: FORMAT.characterLabel(c, COPY.settings.rulesets) }));
    }
    // The list holds an install's share of the addon's characters; the rest are counted.
    if (s.characters_left_out > 0) {
      options.push(el('option', { disabled: true, 'data-fid': 'characters-left-out', text: COPY.settings.charactersLeftOut(s.characters_left_out) }));
    }
    select.replaceChildren(...options);
    select.value = baseline.character;
    if (select.value !== baseline.character) select.value = '';
    fitCharacterLabel();
    syncSave();
  }

  // The automatic option names the character the log shows. A name too long
  // for the row (a narrow window) ends in an ellipsis; the whole label is
  // the option's tooltip.
  const measure = document.createElement('canvas').getContext('2d');
  function fitCharacterLabel() {
    const select = $('logging-character');
    const opt = select.options[0];
    if (!opt || !snap) return;
    const name = snap.detected_character || '';
    const full = FORMAT.automaticLabel(name, COPY.settings);
    opt.textContent = full;
    opt.title = full;
    const row = select.closest('.setting');
    if (!name || !row || row.getClientRects().length === 0) return;
    const rs = getComputedStyle(row);
    const cs = getComputedStyle(select);
    const room = row.clientWidth - parseFloat(rs.paddingLeft) - parseFloat(rs.paddingRight) -
      parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
    measure.font = cs.font;
    let label = full;
    for (let k = name.length - 1; k > 0 && measure.measureText(label).width > room; k--) {
      label = FORMAT.automaticLabel(name.slice(0, k) + '\u2026', COPY.settings);
    }
    opt.textContent = label;
  }

  function syncSave() {
    const strip = FORMAT.saveStrip(isDirty(), saving, COPY.settings);
    $('save').disabled = !strip.enabled;
    $('save-state').textContent = strip.text;
    const help = COPY.settings.visibilityHelp[$('visibility').value] || '';
    $('visibility-help').textContent = help;
    $('visibility-help').title = help;
  }

  function renderSettings(s) {
    if (!isDirty() && settingsKey(s) !== fillKey) fillSettings(s);
    const now = Date.now();
    const budget = FORMAT.pathBudget(window.innerWidth, false);
    const { shorts, unusable } = folderPaths(s, budget);
    const data = {
      installs: (s.installs || []).map((i, n) => ({
        name: i.flavor_name || i.flavor || '',
        played: FORMAT.lastPlayed(i.last_played, now, COPY.status),
        path: i.path || '',
        short: shorts[n],
        added: !!i.added,
      })),
      unusable,
      pending: !!s.watch_pending,
      removing: local.removing,
    };
    const list = $('folder-list');
    const remove = (path, n) => el('button', {
      type: 'button', class: 'quiet small destructive', 'data-fid': 'remove-' + n,
      disabled: !!data.removing,
      text: data.removing === path ? COPY.settings.removing : COPY.settings.remove,
      on: { click: () => onRemoveFolder(path) },
    });
    region('folders', list, data, () => {
      // A stored folder that cannot be used stays, with why, and can be removed.
      const cannot = data.unusable.map((u, n) => el('li', { class: 'folder unusable' },
        el('div', { class: 'folder-text' },
          el('div', { class: 'folder-top' }, el('span', { class: 'install-name warn', text: COPY.settings.folderUnusable })),
          el('div', { class: 'path mono', title: u.path, text: u.short }),
          el('div', { class: 'sub warn', text: u.reason })),
        remove(u.path, 'unusable-' + n)));
      if (!data.installs.length && !cannot.length) {
        list.replaceChildren(el('li', { class: 'folder empty-folder note-line', text: COPY.settings.noFolders }));
        return;
      }
      list.replaceChildren(...data.installs.map((i, n) => el('li', { class: 'folder' },
        el('div', { class: 'folder-text' },
          el('div', { class: 'folder-top' },
            el('span', { class: 'install-name', text: i.name }),
            el('span', { class: 'played', text: i.played })),
          el('div', { class: 'path mono', title: i.path, text: i.short })),
        i.added ? remove(i.path, n) : el('span', { class: 'found muted', text: COPY.settings.foundAutomatically }))),
      ...cannot);
    });
  }

  async function onSave() {
    note('folder-note', '', '');
    const v = formValues();
    const visChanged = baseline && v.visibility !== baseline.visibility;
    const keepChanged = baseline && v.keep !== baseline.keep;
    let character = null;
    if (v.character) {
      const [region_, ruleset, ...name] = v.character.split('|');
      character = { region: region_, ruleset, name: name.join('|') };
    }
    saving = true;
    syncSave();
    const button = $('save');
    button.textContent = COPY.settings.saving;
    const r = await post('api/settings', { visibility: v.visibility, logging_character: character, keep_addon_updated: v.keep });
    saving = false;
    button.textContent = COPY.settings.save;
    if (!r.ok) {
      syncSave();
      note('settings-note', 'bad', r.error.message);
      return;
    }
    let words = COPY.settings.saved;
    if (visChanged) words = COPY.settings.savedVisibility(COPY.settings.visibilitySaved[v.visibility] || v.visibility);
    else if (keepChanged) words = v.keep ? COPY.settings.savedKeep.on : COPY.settings.savedKeep.off;
    note('settings-note', 'ok', words);
    baseline = v;
    applySnapshot(r.data);
    syncSave();
  }

  async function onAddFolder() {
    note('folder-note', '', '');
    const before = snap && Array.isArray(snap.installs) ? snap.installs.length : 0;
    const r = await busy($('add-folder'), COPY.settings.adding, () => post('api/folders/pick', {}));
    if (!r.ok) {
      note('folder-note', 'bad', r.error.message);
      return;
    }
    applySnapshot(r.data);
    const after = Array.isArray(r.data.installs) ? r.data.installs.length : 0;
    if (after > before) {
      // The watch waits only for a report in progress; without one it moves at once.
      const waits = r.data.watch_pending && r.data.pipeline && r.data.pipeline.logging;
      note('folder-note', 'ok', waits ? COPY.settings.folderAddedPending : COPY.settings.folderAdded);
    }
  }

  async function onRemoveFolder(path) {
    if (local.removing) return;
    note('folder-note', '', '');
    local.removing = path;
    if (snap) renderSettings(snap);
    const r = await post('api/folders/remove', { path });
    local.removing = '';
    if (!r.ok) {
      if (snap) renderSettings(snap);
      note('folder-note', 'bad', r.error.message);
      return;
    }
    applySnapshot(r.data);
    note('folder-note', 'ok', COPY.settings.folderRemoved);
  }

  // ---- Load ------------------------------------------------------------------------
  function setWords() {
    document.title = COPY.title;
    $('first-check').textContent = COPY.checking;
    for (const id of ['tray-bar-dismiss', 'update-dismiss']) $(id).textContent = COPY.dismiss;
    $('reports-all').textContent = COPY.reports.all;
    $('update-mark').replaceChildren(icon('upgrade', 16));
    $('update-text').textContent = COPY.footer.updateReady;
    const g = UI_ICONS['chevron-down'];
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + g.box + ' ' + g.box + '" fill="none" stroke="black" ' +
      'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="' + g.body.join(' ') + '"/></svg>';
    document.documentElement.style.setProperty('--chevron', 'url("data:image/svg+xml,' + encodeURIComponent(svg) + '")');
    for (const door of document.querySelectorAll('.door')) {
      const name = door.dataset.page;
      door.replaceChildren(icon(door.dataset.icon, 20), el('span', { class: 'door-label', text: COPY.nav[name] }));
      door.setAttribute('data-label', COPY.nav[name]);
      door.addEventListener('click', () => show(name, true));
    }
    for (const name of PAGES) $(name + '-heading').textContent = COPY.pages[name];
    $('folders-title').textContent = COPY.status.folders;
    $('folders-settings').replaceChildren(COPY.status.noInstallLink, icon('chevron-right', 16));
    const S = COPY.settings;
    $('visibility-label').textContent = S.visibility;
    for (const opt of $('visibility').options) opt.textContent = S.visibilityOptions[opt.value];
    $('folders-label').textContent = S.folders;
    $('character-label').textContent = S.character;
    $('keep-addon-label').textContent = S.keepAddon;
    for (const [id, text] of [['keep-addon-help', S.keepAddonHelp], ['character-help', S.characterHelp]]) {
      $(id).textContent = text;
      $(id).title = text;
    }
    $('save').textContent = S.save;
    $('add-folder').textContent = S.addFolder;
  }

  function bind() {
    $('folders-settings').addEventListener('click', () => show('settings', true));
    $('tray-bar-dismiss').addEventListener('click', () => {
      clearTimeout(trayTimer);
      $('tray-bar').hidden = true;
    });
    $('update-dismiss').addEventListener('click', () => {
      local.updateDismissed = true;
      $('update-bar').hidden = true;
    });
    for (const id of ['visibility', 'logging-character', 'keep-addon']) $(id).addEventListener('change', syncSave);
    $('save').addEventListener('click', onSave);
    $('add-folder').addEventListener('click', onAddFolder);

    // Outside links go through the program; the page never navigates.
    const swallow = (e) => {
      const link = e.target instanceof Element ? e.target.closest('a') : null;
      if (!link) return;
      e.preventDefault();
      if (e.type === 'click' && link.hasAttribute('data-open')) openLink(link.getAttribute('href'));
    };
    document.addEventListener('click', swallow, true);
    document.addEventListener('auxclick', swallow, true);

    document.addEventListener('contextmenu', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t && t.closest('input, select, textarea')) return;
      const sel = window.getSelection();
      if (sel && String(sel) !== '') return;
      e.preventDefault();
    });
    document.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && ['+', '-', '=', '0'].includes(e.key)) e.preventDefault();
    });
    document.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false });
    document.addEventListener('dragstart', (e) => e.preventDefault());
    document.addEventListener('visibilitychange', () => { if (snap) renderChrome(snap); });

    let resizeTimer = null;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        if (!snap) return;
        renderSettings(snap);
        fitCharacterLabel();
        renderStatus(snap);
      }, 50);
    });
  }

  setWords();
  bind();
  if (window.__trayNotice !== undefined && window.__trayNotice !== null) window.trayNotice(window.__trayNotice);
  setTimeout(() => {
    if (!snap) showDown();
  }, SLOW_FIRST_POLL_MS);
  refresh();
  setInterval(refresh, POLL_MS);
  setInterval(tickCountdown, TICK_MS);
})();
