// The setup and uninstall page: one question, one toggle and one button.
// The program binds two page functions into it (qvSetupInfo, qvSetupRun)
// and reports a run through window.qvProgress, window.qvDone and
// window.qvFailed. Shown in the browser instead of the program's window,
// the page calls the same functions through bridge.js (window.qvBridge),
// and the program's reports arrive as scripts from there. The mode comes from the address: ?mode=setup or
// ?mode=uninstall; any other value is the first-launch move of another
// platform (qvInstallInfo, qvInstallMove).
//
// Every word reaches the page through textContent; nothing here parses
// markup.
'use strict';

(function main() {
  const $ = (id) => document.getElementById(id);
  const el = {
    title: $('move-title'),
    lede: $('move-lede'),
    row: $('move-login-row'),
    toggle: $('move-login'),
    label: $('move-login-label'),
    button: $('move'),
    progress: $('move-progress'),
    bar: $('move-bar'),
    step: $('move-step'),
    error: $('move-error'),
  };

  const asked = new URLSearchParams(window.location.search).get('mode');
  const mode = asked === 'setup' || asked === 'uninstall' ? asked : 'move';
  const words = COPY.install[mode];
  const steps = COPY.install.steps;
  const calls = {
    setup: { info: 'qvSetupInfo', run: 'qvSetupRun' },
    uninstall: { info: 'qvSetupInfo', run: 'qvSetupRun' },
    move: { info: 'qvInstallInfo', run: 'qvInstallMove' },
  }[mode];

  let upgrade = false;
  let pressed = false;

  // The words of the question, in the update variant when a copy is
  // installed already (the setup only has those).
  const word = (name) => (upgrade && words[name + 'Upgrade'] !== undefined ? words[name + 'Upgrade'] : words[name]);

  function ask() {
    el.title.textContent = word('title');
    el.lede.textContent = word('lede');
    el.button.textContent = word('action');
  }

  // In the uninstall the toggle takes the focus, so that Enter cannot
  // remove anything; otherwise the button does.
  function focusFirst() {
    (mode === 'uninstall' ? el.toggle : el.button).focus();
  }

  // A bound page function, or in the browser the same function through the
  // bridge, answers a promise; a page with neither (or a function that
  // throws) rejects.
  function call(name, ...args) {
    try {
      const fn = window[name];
      if (typeof fn === 'function') return Promise.resolve(fn(...args));
      if (window.qvBridge) return window.qvBridge.call(name, args);
      return Promise.reject(new Error(name + ' is not bound'));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function setBar(percent) {
    el.bar.style.width = percent + '%';
  }

  function press() {
    pressed = true;
    el.error.hidden = true;
    el.toggle.disabled = true;
    el.title.textContent = word('busy');
    el.lede.hidden = true;
    el.button.hidden = true;
    setBar(0);
    el.step.textContent = word('busy');
    el.progress.hidden = false;
    // A run that cannot start shows the failed words and offers the button again.
    call(calls.run, el.toggle.checked).catch(() => window.qvFailed());
  }

  window.qvProgress = function qvProgress(step, count, key) {
    const done = count > 0 ? Math.round(((step - 1) / count) * 100) : 0;
    setBar(Math.min(100, Math.max(0, done)));
    el.step.textContent = Object.prototype.hasOwnProperty.call(steps, key) ? steps[key] : word('busy');
  };

  window.qvDone = function qvDone() {
    setBar(100);
    el.step.textContent = '';
    if (words.done !== undefined) el.title.textContent = word('done');
    if (mode === 'uninstall') {
      el.lede.textContent = words.lede;
      el.lede.hidden = false;
      el.row.hidden = true;
      el.progress.hidden = true;
    }
  };

  window.qvFailed = function qvFailed() {
    ask();
    el.lede.hidden = false;
    el.error.textContent = words.failed;
    el.error.hidden = false;
    el.progress.hidden = true;
    el.button.hidden = false;
    el.button.disabled = false;
    el.toggle.disabled = false;
    focusFirst();
  };

  ask();
  el.label.textContent = words.toggle;
  if (mode === 'uninstall') el.button.classList.replace('primary', 'danger');
  el.row.hidden = false;
  el.button.addEventListener('click', press);
  requestAnimationFrame(focusFirst);

  if (mode !== 'move') {
    call(calls.info).then((info) => {
      // An answer after the press changes nothing: the run's words show.
      if (mode !== 'setup' || pressed || !info || info.upgrade !== true) return;
      upgrade = true;
      ask();
      el.toggle.checked = info.startup === true;
    }, () => {});
  }
})();
