// A small stand-in for the companion's loopback API: it serves the real page
// tree under a fake per-run token on 127.0.0.1 and answers the api/ routes
// with scripted snapshots and faults, recording every request.
//
//   const stub = await startStub({ snapshot });
//   stub.url                       // http://127.0.0.1:<port>/<token>/
//   stub.snapshot = {...}          // what GET api/status answers next
//   stub.fault = 'down'|'garbage'|'no-ok'|'hang'|null
//   stub.on('api/pair', (body) => ({ error: { code, message } }))
//   stub.requests                  // [{ method, route, body }]
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { treeDir } = require('./tree.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.txt': 'text/plain; charset=utf-8',
};

// The envelope as the real API writes it.
function envelope(data, error) {
  const body = { data: error ? null : data, error: error || null, ok: !error };
  return JSON.stringify(body).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026') + '\n';
}

async function startStub(options) {
  const token = (options && options.token) || 'tok3n-fake-0123456789';
  const handlers = new Map();
  const sockets = new Set();
  const stub = {
    token,
    snapshot: (options && options.snapshot) || null,
    fault: null,
    requests: [],
    on(route, fn) {
      handlers.set(route, fn);
    },
    posts(route) {
      return stub.requests.filter((r) => r.method === 'POST' && r.route === route);
    },
  };

  const server = http.createServer((req, res) => {
    const prefix = '/' + token + '/';
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith(prefix)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    const route = url.pathname.slice(prefix.length);
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      if (route.startsWith('api/')) {
        let body = null;
        try {
          body = raw ? JSON.parse(raw) : null;
        } catch (e) {
          body = raw;
        }
        stub.requests.push({ method: req.method, route, body });
        if (stub.fault === 'down') {
          req.socket.destroy();
          return;
        }
        if (stub.fault === 'hang') return;
        res.setHeader('Cache-Control', 'no-store');
        res.setHeader('Content-Type', 'application/json');
        if (stub.fault === 'garbage') {
          res.end('<html>oops</html>');
          return;
        }
        if (stub.fault === 'no-ok') {
          res.end(JSON.stringify({ data: stub.snapshot }));
          return;
        }
        let answer = { data: stub.snapshot };
        const fn = handlers.get(route);
        if (fn) answer = (await fn(body, stub)) || { data: stub.snapshot };
        if (answer.error) res.statusCode = answer.status || 400;
        res.end(envelope(answer.data, answer.error));
        return;
      }
      const name = route === '' ? 'index.html' : route;
      const file = path.join(treeDir, name);
      if (!file.startsWith(treeDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found\n');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      fs.createReadStream(file).pipe(res);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.url = 'http://127.0.0.1:' + server.address().port + '/' + token + '/';
  stub.close = () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(() => resolve());
  });
  return stub;
}

module.exports = { startStub, envelope };
