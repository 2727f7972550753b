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
// itself where the browser lets it; when the program has gone, the page
// stops asking. In the program's own window the page has no token, and
// window.qvBridge is null: the program binds its functions into the page.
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

  function runScript(i) {
    return new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = base + 'script/' + i;
      s.onload = s.onerror = () => {
        s.remove();
        resolve();
      };
      document.head.appendChild(s);
    });
  }

  async function follow() {
    for (;;) {
      let news;
      try {
        const res = await fetch(base + 'events/' + ran, { cache: 'no-store' });
        if (!res.ok) return;
        news = await res.json();
      } catch (e) {
        return; // the program has gone
      }
      while (ran < news.scripts) {
        await runScript(ran);
        ran++;
      }
      if (news.closed) {
        window.close();
        return;
      }
    }
  }

  window.qvBridge = { call };
  follow();
})();
