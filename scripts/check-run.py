#!/usr/bin/env python3
"""The README's way of trying the companion, run as a user runs it.

    python3 scripts/check-run.py

A stage of scripts/test.sh. From the clone, in a private home folder (so
the data folder is a new one) and without a desktop session, it follows
README.md's "Trying it without an account":

1. `bash scripts/fake-site.sh` builds and starts the fake site; its
   address goes into the companion's config.json, with a game folder made
   as the README says (`_forever_` holding `WTF/Config.wtf` and `Logs/`).
2. `bash scripts/run.sh` builds and starts the companion; once it prints
   its page's address, `api/status` must answer 200 there.
3. The fake site accepts a pairing code ("code QV-TRY") and the page's
   API pairs with it (`api/pair`).
4. `qv-game-writer -raid` writes a generated raid night into the game's
   `Logs` folder, and the site must come to hold its fights and its bytes
   as written (all but the last piece, which goes up when the report
   completes, 15 minutes after the log stops growing).
5. The companion is killed (SIGKILL, as a crash or a power cut ends it)
   while the log is still being uploaded, and started again with the same
   command: its report goes on, the site still holds one report, and once
   the whole log is read and the queue is empty, the page's counts of
   the report (`fights`, `uploaded`) equal the fights the site holds.
6. Ctrl-C as a terminal sends it (SIGINT to run.sh's process group): the
   command must end within a minute with status 0, having printed the
   program's "quorvane-companion: context canceled" and its own "run: the
   companion has stopped", leaving no process behind and no `ui-url`.

Prints what both commands print (prefixed "run| " and "site| ") and exits
0 when every step holds, 1 otherwise (naming the step).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD_LIMIT = 45 * 60  # a command's build from a fresh clone, at worst
WRITER = os.path.join(ROOT, "build", "run", "testing", "gamewriter", "qv-game-writer")
CODE = "QV-TRY"
# The fake site's answers to the polls below, too many to echo.
QUIET = ("dumped", "requests {")


class Failed(Exception):
    pass


class Command:
    """A command started in a process group of its own, as a terminal starts
    it, its output echoed with a prefix and kept. (SIGINT reaches it at its
    default, since main() handles it here: a handler is reset at exec, an
    ignored signal would stay ignored.)"""

    def __init__(self, prefix, args, env):
        self.lines = []
        self.cv = threading.Condition()
        self.proc = subprocess.Popen(args, cwd=ROOT, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, args=(prefix,), daemon=True)
        self.reader.start()

    def _read(self, prefix):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if not line.startswith(QUIET):
                print(prefix + line, flush=True)
            with self.cv:
                self.lines.append(line)
                self.cv.notify_all()
        with self.cv:
            self.cv.notify_all()

    def wait_line(self, what, test, limit, since=0):
        """What test(line) gives for the first line from number `since` on
        for which it gives something."""
        end = time.monotonic() + limit
        seen = since
        with self.cv:
            while True:
                for line in self.lines[seen:]:
                    got = test(line)
                    if got:
                        return got
                seen = len(self.lines)
                left = end - time.monotonic()
                if self.proc.poll() is not None and not self.reader.is_alive():
                    raise Failed(f"{what}: the command ended (status {self.proc.returncode})")
                if left <= 0:
                    raise Failed(f"{what}: nothing after {limit} s")
                self.cv.wait(min(left, 1))

    def send(self, line):
        """Writes a line to the command; gives the number of the first line
        of output that can answer it."""
        with self.cv:
            mark = len(self.lines)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return mark

    def alive(self):
        try:
            os.killpg(self.proc.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def end(self):
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


def after(prefix):
    return lambda line: line[len(prefix):].strip() if line.startswith(prefix) else None


def request(url, body=None):
    req = urllib.request.Request(url, data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as res:
            return res.status, json.loads(res.read())
    except urllib.error.HTTPError as err:
        return err.code, json.loads(err.read() or b"null")


def until(what, fn, limit):
    end = time.monotonic() + limit
    while True:
        got = fn()
        if got:
            return got
        if time.monotonic() > end:
            raise Failed(f"{what}: not within {limit} s")
        time.sleep(1)


def main():
    signal.signal(signal.SIGINT, signal.default_int_handler)
    tmp = tempfile.mkdtemp(prefix="qv-check-run-")
    env = {k: v for k, v in os.environ.items()
           if k not in ("QV_COMPANION_HOME", "XDG_CONFIG_HOME", "AppData", "DISPLAY",
                        "WAYLAND_DISPLAY")}
    # The builds' cache stays the user's own, not the private home's.
    env.setdefault("CCACHE_DIR", os.path.join(os.path.expanduser("~"), ".cache", "ccache"))
    env["HOME"] = tmp
    data = os.path.join(tmp, ".config", "Quorvane")
    site = run = None
    try:
        site = Command("site| ", ["bash", "scripts/fake-site.sh"], env)
        url = site.wait_line("the fake site's address", after("site "), BUILD_LIMIT)

        game = os.path.join(tmp, "World of Warcraft", "_forever_")
        os.makedirs(os.path.join(game, "Logs"))
        os.makedirs(os.path.join(game, "WTF"))
        with open(os.path.join(game, "WTF", "Config.wtf"), "w") as f:
            f.write('SET advancedCombatLogging "1"\n')
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"api_base_url": url, "site_base_url": url, "wow_paths": [game]}, f)

        run = Command("run| ", ["bash", "scripts/run.sh"], env)
        page = run.wait_line("the companion's page address",
                             after("The companion is running. Its page: "), BUILD_LIMIT)
        status, doc = request(page + "api/status")
        if status != 200 or not doc.get("ok"):
            raise Failed(f"api/status answered {status}: {doc}")

        mark = site.send("code " + CODE)
        site.wait_line("the code's acceptance", lambda l: l == f"code {CODE} accepted", 30, mark)
        status, doc = request(page + "api/pair", {"code": CODE})
        if status != 200:
            raise Failed(f"api/pair answered {status}: {doc}")

        def requests():
            mark = site.send("requests")
            return json.loads(site.wait_line("the request counts", after("requests "), 30, mark))

        # A step of the main loop with the device paired (it reports the
        # installed addons) has polled the Logs folder, as a companion that
        # runs before the game does: the log that the game makes next is
        # read from its first byte.
        until("the first paired step", lambda: requests().get("addons", 0) >= 1, 60)

        log = os.path.join(game, "Logs", "WoWCombatLog-" + time.strftime("%m%d%y_%H%M%S") + ".txt")
        subprocess.run([WRITER, "-raid", log, "8", "65536", "20"], check=True)
        size = os.path.getsize(log)
        dump = os.path.join(tmp, "site")

        held = {}

        def uploaded():
            mark = site.send("dump " + dump)
            answer = site.wait_line("the dump", lambda l: l if l.startswith("dump") else None, 30,
                                    mark)
            if answer != "dumped":
                raise Failed("the fake site could not write what it holds")
            with open(os.path.join(dump, "summary.json")) as f:
                reports = json.load(f)["reports"]
            held["now"] = [(r["id"], r["raw_bytes"], len(r["fights"])) for r in reports]
            if len(reports) != 1 or not reports[0]["fights"]:
                return None
            # The raw bytes go up in whole chunks; the last piece of the
            # log waits for the report's completion (15 minutes after the
            # log stops growing).
            r = reports[0]
            with open(os.path.join(dump, r["id"], "raw.bin"), "rb") as f:
                raw = f.read()
            if len(raw) < min(size, 4 << 20) or raw != written[:len(raw)]:
                return None
            return r

        with open(log, "rb") as f:
            written = f.read()
        try:
            report = until("the site holding the log's first bytes and fights", uploaded, 180)
        except Failed as err:
            raise Failed(f"{err} (of {size} bytes it holds, by report, bytes and fights: "
                         f"{held.get('now')})")
        print(f"check-run: the site holds {report['raw_bytes']} of the log's {size} bytes, as "
              f"written, and its fights: {len(report['fights'])}")

        # Killed in the middle of its work, then started again.
        os.killpg(run.proc.pid, signal.SIGKILL)
        run.proc.wait(30)
        run.reader.join(10)
        run = Command("run| ", ["bash", "scripts/run.sh"], env)
        page = run.wait_line("the companion's page address after the kill",
                             after("The companion is running. Its page: "), BUILD_LIMIT)
        counts = {}

        def settled():
            status, doc = request(page + "api/status")
            if status != 200:
                return None
            data = doc["data"]
            pipe = data.get("pipeline", {})
            counts["page"] = [(r.get("report_id"), r.get("fights"), r.get("uploaded"))
                              for r in data.get("reports", [])]
            if pipe.get("offset") != size or pipe.get("queued") != 0:
                return None
            mark = site.send("dump " + dump)
            if site.wait_line("the dump", lambda l: l if l.startswith("dump") else None, 30,
                              mark) != "dumped":
                raise Failed("the fake site could not write what it holds")
            with open(os.path.join(dump, "summary.json")) as f:
                reports = json.load(f)["reports"]
            counts["site"] = [(r["id"], len(r["fights"])) for r in reports]
            if len(reports) != 1 or len(data.get("reports", [])) != 1:
                return None
            row = data["reports"][0]
            held = len(reports[0]["fights"])
            if row.get("report_id") != reports[0]["id"]:
                return None
            if row.get("fights") != held or row.get("uploaded") != held:
                return None
            return row

        try:
            row = until("the page's counts to equal the site's after the kill", settled, 180)
        except Failed as err:
            raise Failed(f"{err} (the page's reports, id, fights and uploaded: "
                         f"{counts.get('page')}; the site's, id and fights: {counts.get('site')})")
        print(f"check-run: after the kill, one report: {row['fights']} fights in its state, "
              f"{row['uploaded']} uploaded, {row['fights']} on the site")

        os.killpg(run.proc.pid, signal.SIGINT)
        try:
            code = run.proc.wait(60)
        except subprocess.TimeoutExpired:
            raise Failed("Ctrl-C did not end the run command within 60 s")
        run.reader.join(10)
        if code != 0:
            raise Failed(f"the run command ended with status {code} after Ctrl-C")
        if "quorvane-companion: context canceled" not in run.lines:
            raise Failed("the program did not say what ended it")
        if not run.lines or not run.lines[-1].startswith("run: the companion has stopped"):
            raise Failed("the run command did not say that the companion stopped")
        if run.alive():
            raise Failed("a process of the run command was left running")
        if os.path.exists(os.path.join(data, "ui-url")):
            raise Failed("ui-url was left behind")
        site.send("quit")
        site.proc.wait(30)
        print("check-run: passed")
        return 0
    except (Failed, OSError, subprocess.CalledProcessError, ValueError, KeyError,
            KeyboardInterrupt) as err:
        print(f"check-run: FAILED: {err}", file=sys.stderr)
        return 1
    finally:
        for c in (run, site):
            if c is not None:
                c.end()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
