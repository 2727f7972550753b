// The prompt page's way to its program when the page shows in the user's
// browser instead of the program's window: the address then carries
// "bridge=<token>", and the page reaches the program on its own server
// under "/<token>/":
//
//   POST call/<name>   the arguments as a JSON array → the function's JSON result
//   GET  events/<n>    waits for news → {"scripts": <count>, "closed": <bool>}
//   GET  script/<i>    the program's i-th script for the page (from 0)
//
// Each script the program sends runs as a script of the page's own origin
// (the page's content policy allows no other), once and in order. When the
// program is done with the page it says "closed", and the page closes
// itself where the browser lets it; when the program has ended the page
// (its token answers 404, or 410), the page stops asking. A request that
// fails otherwise (no connection, a busy or failing server, an answer that
// is not the news, no answer within REQUEST_MS, a script that did not load)
// is asked again after a back-off of RETRY_FIRST_MS doubling to
// RETRY_MAX_MS, for as long as it takes: the program takes a page that has
// asked nothing for 8 s for a closed tab, so the page never waits longer
// than that between two requests. In the program's own window the page
// has no token, and window.qvBridge is null: the program binds its
// functions into the page.
'use strict';

(function bridge() {
  const token = new URLSearchParams(window.location.search).get('bridge');
  if (!token || !/^[A-Za-z0-9_-]+$/.test(token)) {
    window.qvBridge = null;
    return;
  }
  const base = '/' + token + '/';
  let ran = 0; // the scripts run so far

  // Answers a promise of the function's JSON result; rejects when the
  // program refuses the call or cannot be reached.
  function call(name, args) {
    return fetch(base + 'call/' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args || []),
      cache: 'no-store',
    }).then((res) => {
      if (!res.ok) throw new Error(name + ' answered ' + res.status);
      return res.json();
    });
  }

  const REQUEST_MS = 5000;
  const RETRY_FIRST_MS = 250;
  const RETRY_MAX_MS = 2000;

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Resolves whether the i-th script loaded (and so ran).
  function runScript(i) {
    return new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = base + 'script/' + i;
      s.onload = () => {
        s.remove();
        resolve(true);
      };
      s.onerror = () => {
        s.remove();
        resolve(false);
      };
      document.head.appendChild(s);
    });
  }

  // The news after the first `seen` scripts: {scripts, closed}; 'ended'
  // when the program has ended the page; null when the request failed.
  async function news(seen) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), REQUEST_MS);
    try {
      const res = await fetch(base + 'events/' + seen, { cache: 'no-store', signal: abort.signal });
      if (res.status === 404 || res.status === 410) return 'ended';
      if (!res.ok) return null;
      const n = await res.json();
      return n && typeof n.scripts === 'number' ? n : null;
    } catch (e) {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  async function follow() {
    let wait = 0; // the back-off; 0 while requests go through
    for (;;) {
      const n = await news(ran);
      if (n === 'ended') return;
      let failed = n === null;
      if (!failed) {
        wait = 0;
        while (!failed && ran < n.scripts) {
          if (await runScript(ran)) ran++;
          else failed = true; // asked again, in its turn
        }
      }
      if (failed) {
        wait = wait === 0 ? RETRY_FIRST_MS : Math.min(2 * wait, RETRY_MAX_MS);
        await sleep(wait);
        continue;
      }
      if (n.closed) {
        window.close();
        return;
      }
    }
  }

  window.qvBridge = { call };
  follow();
})();
