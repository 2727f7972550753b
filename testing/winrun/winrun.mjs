// The companion run under Wine as a player starts it: quorvane-companion.exe
// -headless in a fresh data folder, paired with a fake site (qv-fake-site.exe,
// also under Wine) and watching a game install into which a second Windows
// process (qv-game-writer.exe -copy) appends a real combat log at a pace. In
// the middle of the log the companion is ended as Task Manager ends a
// program (taskkill /F, that is TerminateProcess) and started again on the
// same data folder; once the log is complete and uploaded, it is stopped with
// an interrupt (SIGINT to the Wine process, which Wine hands to the program
// as a console Ctrl+C event).
//
// Checked: the site holds the log's bytes exactly once, every fight that
// qv-replay.exe cuts from the same log once (its raw range and hash, its
// summary's totals, roster and deaths, its events file with the replay's
// row count, read by DuckDB), the completion with the replay's health
// counters, one report; the page's counts of that report (fights, uploaded)
// equal to the fights the site holds; the program's status over loopback, its exit status
// and message, its log lines (nothing at WARN or ERROR).
//
// Everything runs in a Wine prefix of its own (a copy of the build's), so the
// device token the program moves into the credential store and the programs
// the test starts stay there: `wineserver -k` on that prefix ends them all,
// also when the test fails, and a watcher process does the same if this one
// is killed.
//
// Environment (set by CTest): QV_WINE, QV_WINE_PREFIX (the prefix to copy),
// QV_COMPANION, QV_FAKE_SITE, QV_GAME_WRITER, QV_REPLAY, QV_SHARED_DIR.
// Exits 0 when every check passes, 77 when the shared test data is missing
// (1 under CI, CI=true, which provides it), 1 otherwise.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const LOG_NAME = 'retail-10.0.2-v20-advanced-off.txt'; // six trash fights, 2.3 MB
const PIECE = 8192; // bytes the game writes at once
const PAUSE_MS = 40; // between two writes
const KILL_AT = 0.45; // share of the log written when the companion is killed
const TOKEN = 'qvd_fake-device-token'; // the token the fake site accepts
const CREDENTIAL = 'Quorvane Companion:device-token'; // its target in the credential store
const LIMIT_MS = 240_000; // the whole run

const env = process.env;
const WINE = env.QV_WINE || 'wine';
const WINESERVER = path.join(path.dirname(fs.realpathSync(which(WINE))), 'wineserver');
const started = []; // every process this test started
let tmp = ''; // the test's folder
let prefix = ''; // the test's own Wine prefix, in it

function which(name) {
  if (name.includes('/')) return name;
  for (const dir of (env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    if (fs.existsSync(p)) return p;
  }
  throw new Error(`${name} is not on PATH`);
}

// A host path as the Windows programs see it (Wine's drive Z: is /).
const winPath = (p) => 'Z:' + p.replaceAll('/', '\\');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function wineEnv(extra = {}) {
  return { ...env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', ...extra };
}

// Starts a Windows program under Wine; `run.out` and `run.err` collect its
// output, `run.exited` resolves with its exit.
function startWine(exe, args, extra = {}) {
  const child = spawn(WINE, [exe, ...args], { env: wineEnv(extra), stdio: ['pipe', 'pipe', 'pipe'] });
  const run = { name: path.basename(exe), child, out: '', err: '' };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdout.on('data', (c) => (run.out += c));
  child.stderr.on('data', (c) => (run.err += c));
  started.push(run);
  return run;
}

// Runs a Windows program to its end.
async function runWine(exe, args) {
  const run = startWine(exe, args);
  run.child.stdin.end();
  return { ...(await run.exited), out: run.out, err: run.err };
}

// Waits for a state the test checks; Wine on a busy machine is slow, so the
// bound is generous.
async function until(what, fn, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(100);
  }
}

// Ends every process of the test: those it started and whatever runs in its
// Wine prefix. Synchronous, so that it also runs from the exit handler.
function endAll() {
  for (const r of started) {
    if (r.child.exitCode === null && r.child.signalCode === null) r.child.kill('SIGKILL');
  }
  if (prefix && fs.existsSync(prefix)) spawnSync(WINESERVER, ['-k'], { env: wineEnv(), stdio: 'ignore' });
}

// A process of its own that ends the prefix's programs and removes the
// prefix once this one is gone, however it went (a killed test cannot run
// its exit handler).
function startReaper() {
  const script = `while kill -0 ${process.pid} 2>/dev/null; do sleep 1; done; ` +
    `[ -d "$WINEPREFIX" ] || exit 0; "${WINESERVER}" -k; "${WINESERVER}" -w; rm -rf "$WINEPREFIX"`;
  const reaper = spawn('sh', ['-c', script], { env: wineEnv(), detached: true, stdio: 'ignore' });
  reaper.unref();
}

// The test's Wine prefix: a copy of the build's (a fresh one takes several
// seconds longer to make).
function makePrefix() {
  prefix = path.join(tmp, 'wineprefix');
  const template = env.WINEPREFIX || env.QV_WINE_PREFIX;
  if (template && fs.existsSync(path.join(template, 'system.reg'))) {
    // Without its temporary folders, which the other test programs of the
    // stage fill and empty while this one copies.
    fs.mkdirSync(prefix);
    const cp = spawnSync('sh', ['-c', 'tar -C "$1" --exclude="./drive_c/users/*/Temp/*" ' +
      '--exclude="./drive_c/users/*/AppData/Local/Temp/*" -cf - . | tar -C "$2" -xf -', 'sh', template, prefix]);
    assert.equal(cp.status, 0, `copy the Wine prefix: ${cp.stderr}`);
  } else {
    spawnSync(WINE, ['wineboot', '--init'], { env: wineEnv(), stdio: 'ignore' });
    spawnSync(WINESERVER, ['--wait'], { env: wineEnv(), stdio: 'ignore' });
  }
  // A device token that a run by hand left in the build's credential store
  // would win over the one of config.json: start without one (Wine keeps
  // the store in the registry; not found is fine).
  spawnSync(WINE, ['reg', 'delete', `HKCU\\Software\\Wine\\Credential Manager\\Generic: ${CREDENTIAL}`, '/f'],
    { env: wineEnv(), stdio: 'ignore' });
}

// A game install as the program detects one: the _forever_ folder with its
// product file, Logs/ and WTF/Config.wtf with advanced combat logging on.
function makeInstall(tmp) {
  const install = path.join(tmp, 'World of Warcraft', '_forever_');
  fs.mkdirSync(path.join(install, 'Logs'), { recursive: true });
  fs.mkdirSync(path.join(install, 'WTF'), { recursive: true });
  fs.writeFileSync(path.join(install, '.flavor.info'), 'Product Flavor!STRING:0\nwowf\n');
  fs.writeFileSync(path.join(install, 'WTF', 'Config.wtf'), 'SET advancedCombatLogging "1"\nSET combatLogRetentionDays "7"\n');
  return install;
}

function makeHome(tmp, siteURL, install) {
  const home = path.join(tmp, 'home');
  fs.mkdirSync(home);
  const config = {
    api_base_url: siteURL,
    site_base_url: siteURL, // the release feed too: nothing leaves the machine
    device_token: TOKEN,
    wow_paths: [winPath(install)],
    report_visibility: 'public',
  };
  fs.writeFileSync(path.join(home, 'config.json'), JSON.stringify(config, null, 2) + '\n');
  return home;
}

// The combat log's name as the game makes it, WoWCombatLog-MMDDYY_HHMMSS.txt.
function logName(at) {
  const two = (n) => String(n).padStart(2, '0');
  return `WoWCombatLog-${two(at.getMonth() + 1)}${two(at.getDate())}${two(at.getFullYear() % 100)}_` +
    `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}.txt`;
}

// What qv-replay.exe makes of the log: its fights (index, record, summary,
// events file) and health counters.
async function replay(tmp, source, base) {
  const out = path.join(tmp, 'replay');
  const r = await runWine(env.QV_REPLAY, ['--base', base, winPath(source), winPath(out)]);
  assert.equal(r.code, 0, `qv-replay failed: ${r.err}`);
  const fights = r.out.split(/\r?\n/).filter((l) => /^fight \d+:/.test(l)).map((l) => {
    const index = Number(/^fight (\d+):/.exec(l)[1]);
    const file = (suffix) => path.join(out, `fight-${index}${suffix}`);
    return {
      index,
      record: JSON.parse(fs.readFileSync(file('.record.json'))),
      summary: JSON.parse(fs.readFileSync(file('.json'))),
      events: file('.parquet'),
    };
  });
  assert.ok(fights.length >= 3, `qv-replay cut ${fights.length} fights: ${r.out}`);
  return { fights, health: JSON.parse(fs.readFileSync(path.join(out, 'health.json'))) };
}

// The fake site, with its control lines on standard input.
async function startSite() {
  const site = startWine(env.QV_FAKE_SITE, ['-limit', String(LIMIT_MS / 1000 + 60)]);
  const m = await until('the fake site\'s address', () => /^site (http:\S+)\r?$/m.exec(site.out));
  site.url = m[1];
  // Writes a control line and resolves with the first answer line after it.
  site.ask = async (line, answer) => {
    const from = site.out.length;
    site.child.stdin.write(line + '\n');
    const want = new RegExp(`^(${answer}.*?)\\r?$`, 'm');
    return (await until(`the fake site's answer to "${line}"`, () => want.exec(site.out.slice(from))))[1];
  };
  site.requests = async () => JSON.parse((await site.ask('requests', 'requests ')).slice('requests '.length));
  return site;
}

// Starts the companion headless on `home`; resolves once it printed the
// page's address.
async function startCompanion(home) {
  const run = startWine(env.QV_COMPANION, ['-headless'], { QV_COMPANION_HOME: winPath(home) });
  run.child.stdin.end();
  const m = await until('the "Companion UI:" line', () => {
    if (run.child.exitCode !== null) throw new Error(`the companion ended early: ${run.err}`);
    return /^Companion UI: (http:\/\/127\.0\.0\.1:\d+\/\S+\/)\r?$/m.exec(run.out);
  });
  run.ui = m[1];
  return run;
}

async function status(run) {
  const res = await fetch(run.ui + 'api/status');
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.equal(body.ok, true, JSON.stringify(body.error));
  return body.data;
}

// The program's log lines: one JSON object each, "time", "level", "msg",
// "component" first.
function records(run) {
  return run.err.split(/\r?\n/).filter((l) => l.startsWith('{')).map((l) => {
    const rec = JSON.parse(l);
    assert.deepEqual(Object.keys(rec).slice(0, 4), ['time', 'level', 'msg', 'component'], l);
    return rec;
  });
}

// What a fight's summary says that live snapshots leave alone: its length,
// who did how much damage and healing, who was there and who died. (A live
// snapshot adds the melee swings held for merging at once, so activity
// times, threat series and the order of a death recap depend on when the
// snapshots fell, which the replay takes none of.)
function summaryFacts(s) {
  const totals = (rows) => rows.map((r) => [r.guid, r.total, r.effective]);
  return {
    fight_index: s.fight_index,
    duration_ms: s.duration_ms,
    damage_done: totals(s.damage_done),
    healing: totals(s.healing),
    roster: s.roster.map((r) => [r.guid, r.class, r.spec, r.role, r.item_level, r.deaths]),
    deaths: s.deaths.map((d) => [d.guid, d.at_ms]),
  };
}

async function parquetRows(db, file) {
  const reader = await db.runAndReadAll(`SELECT count(*) AS n FROM read_parquet('${file.replaceAll("'", "''")}')`);
  return Number(reader.getRowObjects()[0].n);
}

// The first run's status: paired through the token of config.json, which
// moved into the credential store, and watching the install.
async function checkFirstRun(run, home, install) {
  const s = await status(run);
  assert.equal(s.paired, true, 'paired');
  assert.equal(s.token_backend, 'keychain');
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, 'config.json'))).device_token, '',
    'the token left config.json');
  const shown = s.installs.find((i) => i.path === winPath(install));
  assert.ok(shown, `the install is listed: ${JSON.stringify(s.installs)}`);
  assert.deepEqual([shown.flavor, shown.watching, shown.advanced_logging], ['_forever_', true, true]);
  assert.equal(fs.readFileSync(path.join(home, 'ui-url'), 'utf8').trim(), run.ui);
}

// The report the first run opened on the new log, from its first byte.
async function checkReportOpened(run, home) {
  await until('the report to open', async () => (await status(run)).pipeline.logging);
  const [file] = fs.readdirSync(path.join(home, 'state')).filter((f) => f.endsWith('.json'));
  const opened = JSON.parse(fs.readFileSync(path.join(home, 'state', file)));
  assert.equal(opened.start_offset, 0, 'the report begins at the log\'s first byte');
}

// Ends the companion as Task Manager does (taskkill /F: TerminateProcess)
// while the game writes on; no shutdown runs.
async function killMidLog(run, writer, home, size, log) {
  const kill = spawnSync(WINE, ['taskkill', '/F', '/IM', 'quorvane-companion.exe'], { env: wineEnv(), encoding: 'utf8' });
  assert.equal(kill.status, 0, `taskkill: ${kill.stdout}${kill.stderr}`);
  const ended = await run.exited;
  const at = size();
  assert.ok(at < log.length && writer.child.exitCode === null, 'the writer was still writing');
  assert.ok(fs.existsSync(path.join(home, 'ui-url')), 'ui-url stays after a forced end');
  assert.doesNotMatch(run.err, /context canceled/);
  return { at, ended };
}

// What the site holds against the log and the replay: the log's bytes once,
// every fight once as the replay makes it, the completion, one report.
async function checkSite(site, log, want) {
  const dump = path.join(tmp, 'site');
  assert.equal(await site.ask(`dump ${winPath(dump)}`, 'dump'), 'dumped');
  const held = JSON.parse(fs.readFileSync(path.join(dump, 'summary.json')));
  assert.equal(held.reports.length, 1, `one report: ${held.reports.map((r) => r.id)}`);
  assert.equal(held.requests.create_report, 1, 'the report was created once');
  const report = held.reports[0];
  const dir = path.join(dump, report.id);

  const raw = fs.readFileSync(path.join(dir, 'raw.bin'));
  assert.equal(raw.length, log.length, 'raw bytes on the site');
  assert.ok(raw.equals(log), 'the raw bytes are the log\'s');
  assert.equal(report.chunks[0].offset, 0);
  assert.ok(report.chunks.every((c, i) => i === 0 || c.offset > report.chunks[i - 1].offset));

  assert.deepEqual(report.fights.map((f) => f.index), want.fights.map((f) => f.index), 'the fights');
  const db = await (await DuckDBInstance.create(':memory:')).connect();
  let rows = 0;
  for (const w of want.fights) {
    const got = report.fights.find((f) => f.index === w.index);
    const name = `fight ${w.index}`;
    const { start_offset: start, end_offset: end } = w.record;
    assert.deepEqual([got.raw_range.start_offset, got.raw_range.end_offset], [start, end], `${name}'s raw range`);
    assert.equal(got.raw_range.sha256, sha256(log.subarray(start, end)), `${name}'s raw hash`);
    const summary = JSON.parse(fs.readFileSync(path.join(dir, `fight-${w.index}-summary.json`)));
    assert.deepEqual(summaryFacts(summary), summaryFacts(w.summary), `${name}'s summary`);
    const n = await parquetRows(db, path.join(dir, `fight-${w.index}.parquet`));
    assert.equal(n, await parquetRows(db, w.events), `${name}'s events`);
    assert.ok(n > 0);
    rows += n;
  }
  db.closeSync();

  assert.ok(report.completion, 'the completion');
  assert.equal(report.completion.final_offset, log.length);
  // The lexer's and the decoder's live counters are not part of a saved
  // session, so after the restart they count from there on.
  const live = ['dropped_lines', 'clock_jumps', 'year_rollovers'];
  const withoutLive = (h) => Object.fromEntries(Object.entries(h).filter(([k]) => !live.includes(k)));
  assert.deepEqual(withoutLive(report.completion.health), withoutLive(want.health), 'the health counters');
  for (const k of live) assert.ok(report.completion.health[k] <= want.health[k], `health: ${k}`);
  return { report, rows, requests: held.requests };
}

// Stops the companion as a headless run ends: an interrupt, which Wine
// hands to the program as a console Ctrl+C event.
async function interrupt(run, home) {
  run.child.kill('SIGINT');
  const end = await Promise.race([run.exited, sleep(60_000).then(() => null)]);
  assert.ok(end, 'the companion ended on SIGINT');
  assert.deepEqual(end, { code: 1, signal: null }, 'exit status');
  assert.match(run.err, /^quorvane-companion: context canceled\r?$/m);
  assert.equal(fs.existsSync(path.join(home, 'ui-url')), false, 'ui-url is gone');
  assert.ok(fs.existsSync(path.join(home, 'companion.lock')));
  assert.equal(run.out.trim(), `Companion UI: ${run.ui}`);
}

// The program's output as a player reads it: nothing at WARN or ERROR, the
// same records in logs/companion.log, the open report taken up again.
function checkOutput(home, runs) {
  for (const [name, recs] of runs) {
    const alarming = recs.filter((r) => r.level === 'WARN' || r.level === 'ERROR');
    assert.deepEqual(alarming, [], `nothing alarming in the ${name}`);
  }
  const last = runs[runs.length - 1][1];
  const file = fs.readFileSync(path.join(home, 'logs', 'companion.log'), 'utf8').split(/\r?\n/).filter(Boolean);
  assert.equal(JSON.parse(file[0]).msg, 'launching');
  assert.deepEqual(file.slice(-last.length).map((l) => JSON.parse(l).msg), last.map((r) => r.msg), 'logs/companion.log');
  const resumed = last.find((r) => r.msg === 'resumed a report' || r.msg === 'restarted a report from its first byte');
  assert.ok(resumed, 'the second run took the open report up again');
  return resumed;
}

async function main() {
  const t0 = Date.now();
  const source = path.join(env.QV_SHARED_DIR || '', 'testdata', 'real-logs', LOG_NAME);
  if (!fs.existsSync(source)) {
    // Under CI, whose set-up provides the shared test data, its lack fails.
    const ci = env.CI === 'true';
    console.log(`${ci ? 'missing under CI (CI=true)' : 'skipped'}: ${source} is missing ` +
      '(QV_SHARED_DIR names the shared test data)');
    return ci ? 1 : 77;
  }
  const log = fs.readFileSync(source);
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-winrun-'));
  makePrefix();
  startReaper();
  const want = await replay(tmp, source, new Date().toISOString());
  const site = await startSite();
  const install = makeInstall(tmp);
  const home = makeHome(tmp, site.url, install);

  const first = await startCompanion(home);
  await checkFirstRun(first, home, install);
  // The device's addons are reported after the first log poll of the main
  // loop: from then on a new log is read from its first byte.
  await until('the first main-loop step', async () => (await site.requests()).addons >= 1);

  // The game starts logging: a new file, appended in pieces.
  const logPath = path.join(install, 'Logs', logName(new Date()));
  const writer = startWine(env.QV_GAME_WRITER, ['-copy', winPath(source), winPath(logPath), String(PIECE), String(PAUSE_MS)]);
  writer.child.stdin.end();
  const size = () => (fs.existsSync(logPath) ? fs.statSync(logPath).size : 0);
  await checkReportOpened(first, home);
  await until('the writer to reach the kill point', () => size() >= log.length * KILL_AT, 60_000);
  const killed = await killMidLog(first, writer, home, size, log);

  // Second run on the same folder: paired from the credential store, the
  // open report goes on.
  const second = await startCompanion(home);
  assert.equal((await status(second)).paired, true, 'paired from the credential store');
  assert.equal(fs.readFileSync(path.join(home, 'ui-url'), 'utf8').trim(), second.ui);
  assert.equal((await writer.exited).code, 0, `the writer failed: ${writer.err}`);
  assert.ok(log.equals(fs.readFileSync(logPath)), 'the writer copied the log whole');
  await until('the companion to read the whole log', async () => (await status(second)).pipeline.offset === log.length);

  // The game starts a new log file (combat logging turned off and on): the
  // report on the old one completes.
  const next = path.join(install, 'Logs', logName(new Date(Date.now() + 60_000)));
  assert.equal((await runWine(env.QV_GAME_WRITER, [winPath(next), '0', '0'])).code, 0);
  const done = await until('the report to be completed on the site', async () => {
    const st = await status(second);
    return st.reports.some((r) => r.done) && st.pipeline.queued === 0 && st;
  }, 30_000);

  const { report, rows, requests } = await checkSite(site, log, want);
  assert.deepEqual(done.reports.map((r) => r.report_id), [report.id], 'the Reports page');
  // The page counts each fight once across the kill: as many as the site holds.
  const counts = { fights: done.reports[0].fights, uploaded: done.reports[0].uploaded, site: report.fights.length };
  assert.deepEqual(counts, { fights: counts.site, uploaded: counts.site, site: counts.site }, 'the page counts the site\'s fights');
  await interrupt(second, home);
  const runs = [['first run', records(first)], ['second run', records(second)]];
  const resumed = checkOutput(home, runs);
  site.child.stdin.write('quit\n');
  assert.equal((await site.exited).code, 0, 'the fake site ended');

  const secs = ((Date.now() - t0) / 1000).toFixed(1);
  console.log(`figures: ${want.fights.length} fights, ${log.length} raw bytes in ${report.chunks.length} chunk(s), ` +
    `${rows} Parquet rows, ${requests.fight} fight uploads, ${secs} s; ` +
    `the page: ${counts.fights} fights, ${counts.uploaded} uploaded`);
  console.log(`killed at ${killed.at} of ${log.length} bytes (${JSON.stringify(killed.ended)}); ` +
    `second run: "${resumed.msg}"` + (resumed.replay_from !== undefined ? ` from ${resumed.replay_from}` : ''));
  for (const [name, recs] of runs) {
    console.log(`${name}: ` + recs.map((r) => `${r.level} ${r.component}: ${r.msg}`).join(' | '));
  }
  endAll();
  fs.rmSync(tmp, { recursive: true, force: true });
  return 0;
}

process.on('exit', endAll);
setTimeout(() => {
  console.error(`the run took more than ${LIMIT_MS / 1000} s`);
  process.exit(1);
}, LIMIT_MS).unref();

main().then((code) => process.exit(code), (err) => {
  console.error(err);
  for (const r of started) {
    if (r.err) console.error(`--- ${r.name} stderr:\n${r.err.slice(-4000)}`);
  }
  endAll();
  if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  if (tmp) console.error(`the run's files are kept in ${tmp}`);
  process.exit(1);
});
