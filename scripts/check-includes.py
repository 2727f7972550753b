#!/usr/bin/env python3
"""Checks the include rules of CONTRIBUTING.md over the whole tree.

- A header under a component's `internal/` folder is included only by that
  component's own files.
- Calls run one way: base/ includes nothing of ours; companion/platform/
  only base/ and other platform facilities; the engine (logs/engine/) never
  the companion; the program's components never test support (testing/).
- Every public header of a component opens with a comment that ends with
  its "May use:" line, naming the components it may use ("base",
  "platform/fileid", "logging", "fakefs", ...; "no other component"), and
  the component's files include no other component than those its public
  headers name. Tests are not held to the line.
- No include runs back up the component graph: the components' includes
  (tests aside) form no loop, however long.
- The platform seam: outside companion/platform/, no file of the program
  (base, the engine, the companion's components, the page's sources, the
  entry point and the tools; tests aside) includes a POSIX or Win32 header
  or the platform's Win32 helpers, or makes a raw system call such as
  `::open`, `::rename`, `::fsync` or `::stat`: files, folders, links,
  modes, processes and the rest go through the platform facilities, so
  that every file builds for Windows. In the program itself (the tools
  aside) the standard library's ways around the facilities are refused as
  well: a plain or `std::` `rename`, `fopen` and `popen`, `CreateFileW`,
  `std::filesystem` (and `<filesystem>`), `std::ofstream` and
  `std::fstream` (files are written through fileio::WriteAtomic and the
  file-system facility), a detached thread (threads run as tasks of a
  base::TaskGroup, which joins them) and the signature library's
  `<sodium.h>` (the crypto facility's).
- Paths are split, joined and compared by the path facility
  (companion/platform/fileid/pathname.h) alone, which knows Windows's
  forms: outside it (tests aside) no file searches a text backwards or for
  a separator as a path split would (`rfind('/')`, `find_last_of("/\\")`,
  `find_first_of(kSeparators)`, ...). A text that is not a file path (a
  URL, a zip entry's or the feed's slash path, a key) says so in a comment
  on the line or the line before: "not a file path".

Prints each breach as "file:line: message" and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".cpp", ".h", ".inc")
TOP = ("base", "logs", "companion", "testing", "tools", "bench", "fuzz")


def allowed(src, inc):
    """The reason `src` may not include `inc`, or None."""
    # companion/internal/ is a layer; a component's own internal/ folder
    # lies below it (base/internal/, companion/internal/client/internal/).
    owner, sep, _ = inc.rpartition("/internal/")
    if sep and owner != "companion":
        if not src.startswith(owner + "/"):
            return f"{inc} is private to {owner}/"
    if src.startswith("base/") and not inc.startswith("base/"):
        return "base/ includes nothing but base/"
    if src.startswith("companion/platform/") and not (
            inc.startswith("base/") or inc.startswith("companion/platform/")):
        return "a platform facility includes only base/ and companion/platform/"
    if src.startswith("logs/engine/") and inc.startswith("companion/"):
        return "the engine never includes the companion"
    is_test = (os.path.basename(src).split(".")[0].endswith("_test")
               or "/test/" in src or "test_" in os.path.basename(src)
               or "fixture" in os.path.basename(src))
    if inc.startswith("testing/") and not is_test and not src.startswith(
            ("testing/", "tools/", "bench/", "fuzz/")):
        return "test support is never included by the program"
    return None


def component(path):
    """The component a file or include path belongs to, or None."""
    parts = path.split("/")
    if parts[0] == "base":
        return "base"
    if parts[:2] == ["companion", "platform"] and len(parts) > 3:
        return "platform/" + parts[2]
    if parts[:2] in (["companion", "internal"], ["logs", "engine"]) and len(parts) > 3:
        return parts[2]
    if parts[:2] == ["companion", "ui"]:
        return "ui"
    if parts[0] == "testing" and len(parts) > 2:
        return parts[1]
    return None


def is_test(src):
    name = os.path.basename(src)
    return ("_test" in name.split(".")[0] or "/test/" in src
            or name.startswith("test_") or "fixture" in name)


# The trees whose components carry a "May use:" line.
MAY_USE_TREES = ("base/", "companion/platform/", "companion/internal/", "logs/engine/",
                 "companion/ui/", "testing/")
MAY_USE = re.compile(r"May use:(.*)$", re.S)


def may_use(src, text):
    """The components the opening comment of a header allows, or an error text."""
    block = []
    for line in text.split("\n"):
        if not line.startswith("//"):
            break
        block.append(line[2:].strip())
    m = MAY_USE.search("\n".join(block))
    if not m:
        return "its opening comment has no \"May use:\" line at its end"
    words = " ".join(m.group(1).split())
    if not words.endswith("."):
        return "its \"May use:\" line does not end its opening comment with a full stop"
    words = re.sub(r"\([^)]*\)", "", words[:-1])
    if words.strip() == "no other component":
        return set()
    names = set()
    for item in re.split(r",|\band\b", words):
        item = item.strip()
        if not item:
            continue
        if not re.fullmatch(r"[a-z0-9]+(/[a-z0-9]+)?", item):
            return f"its \"May use:\" line names no component: {item!r}"
        names.add(item)
    return names


def check_may_use(files, breaches):
    """`files`: src -> [(line number, include)] for every file of ours."""
    allowed = {}  # component -> union of its public headers' lines
    public = {}
    for src in files:
        comp = component(src)
        if (comp is None or not src.startswith(MAY_USE_TREES) or not src.endswith(".h")
                or "/internal/" in src.split("/", 2)[-1] or src.endswith("/internal.h")
                or is_test(src)):
            continue
        with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as f:
            got = may_use(src, f.read())
        if isinstance(got, str):
            breaches.append(f"{src}:1: {got}")
            continue
        public[src] = got
        allowed.setdefault(comp, set()).update(got)
    for src, incs in files.items():
        comp = component(src)
        if comp not in allowed or is_test(src):
            continue
        own = public.get(src, allowed[comp])
        for n, inc in incs:
            other = component(inc)
            if other is None or other == comp or other in own:
                continue
            where = "its \"May use:\" line does" if src in public else "its headers' \"May use:\" lines do"
            breaches.append(f"{src}:{n}: includes {inc}, but {where} not name {other}")


def check_loops(files, breaches):
    """`files`: src -> [(line number, include)]. Every include that closes a
    loop among components (tests aside) is a breach."""
    edges = {}  # component -> {component: (src, line)} of the first include seen
    for src in sorted(files):
        comp = component(src)
        if comp is None or is_test(src):
            continue
        for n, inc in files[src]:
            other = component(inc)
            if other is None or other == comp:
                continue
            edges.setdefault(comp, {}).setdefault(other, (src, n, inc))

    def path(start, goal):
        """The components from `start` to `goal` along the edges, or None."""
        seen = {start}
        todo = [[start]]
        while todo:
            trail = todo.pop(0)
            if trail[-1] == goal:
                return trail
            for nxt in sorted(edges.get(trail[-1], {})):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(trail + [nxt])
        return None

    for comp in sorted(edges):
        for other, (src, n, inc) in sorted(edges[comp].items()):
            back = path(other, comp)
            if back:
                loop = " -> ".join([comp] + back)
                breaches.append(f"{src}:{n}: includes {inc}, which runs back up the "
                                f"component graph ({loop})")


# The program's trees that the platform seam holds for (companion/platform/
# itself aside).
SEAM_TREES = ("base/", "logs/", "companion/internal/", "companion/cmd/", "companion/ui/",
              "tools/")
SYSTEM_HEADER = re.compile(r'^\s*#\s*include\s+<((?:sys|arpa|netinet|linux)/[^>]+|'
                           r'(?:unistd|fcntl|dirent|poll|pthread|signal|spawn|termios|dlfcn|'
                           r'pwd|grp|netdb|strings|syslog|utime|wordexp|glob|fnmatch|'
                           r'windows|winbase|winnt|winsock2|ws2tcpip|winreg|shlobj|shellapi|'
                           r'objbase|combaseapi|bcrypt|wincrypt|tlhelp32|psapi|io|direct|'
                           r'process|shlwapi|knownfolders|commctrl)\.h)>', re.I)
# Calls that exist only on POSIX systems, written with or without "::"; and
# any global-scope call of a C library name the standard leaves to POSIX.
RAW_CALL = re.compile(
    r'(?<![\w.>])(?:::)?(memmem|mkstemp|mkdtemp|lstat|fstat|fstatat|statx|fsync|fdatasync|'
    r'fchmod|fchown|symlink|readlink|getpid|getppid|opendir|readdir|closedir|utimensat|'
    r'futimens|inet_pton|inet_ntop|ftruncate|pread|pwrite|posix_spawn|waitpid|'
    r'setsid|mkfifo|realpath|unlinkat|renameat|gethostname|getuid|geteuid|getpwuid|'
    r'sysconf|isatty|fileno)\s*\(')
GLOBAL_CALL = re.compile(
    r'(?<![\w:])::(open|close|read|write|rename|unlink|stat|mkdir|rmdir|chmod|chown|access|'
    r'link|kill|dup|dup2|pipe|fork|execv|execvp|lseek|getenv|setenv|unsetenv|sleep|usleep|'
    r'remove)\s*\(')


# The program's own trees, where the standard library's ways around the
# facilities are refused too (the developer tools may use them).
PROGRAM_TREES = ("base/", "logs/", "companion/internal/", "companion/cmd/", "companion/ui/")
# Each form with what to use instead.
BYPASS = [
    (re.compile(r'^\s*#\s*include\s+<(filesystem|sodium\.h)>'),
     "includes <{0}>: use a platform facility (companion/platform/)"),
    (re.compile(r'(?<![\w.>])(?:::|std::)?\s*(rename|fopen|_wfopen|freopen|popen|_popen)\s*\('),
     "calls the system's {0} directly: use a platform facility (companion/platform/)"),
    (re.compile(r'(?<![\w.>])(?:::)?\s*(CreateFile[AW]?|MoveFileExW|DeleteFileW)\s*\('),
     "calls the system's {0} directly: use a platform facility (companion/platform/)"),
    (re.compile(r'\b(std::filesystem|std::(?:w?o|w?)fstream)\b'),
     "uses {0}: use the file-system facility (companion/platform/fileid) and "
     "fileio::WriteAtomic"),
    (re.compile(r'(\.\s*detach)\s*\(\s*\)'),
     "detaches a thread ({0}): run it as a task of a base::TaskGroup, which joins it"),
]


def check_seam(src, text, breaches):
    """Breaches of the platform seam in one file of the program."""
    if not src.startswith(SEAM_TREES) or is_test(src):
        return
    for n, line in enumerate(text.split("\n"), 1):
        code = line.split("//", 1)[0]
        if src.startswith(PROGRAM_TREES):
            found = False
            for pattern, message in BYPASS:
                m = pattern.search(code)
                if m:
                    breaches.append(f"{src}:{n}: " + message.format(m.group(1)))
                    found = True
                    break
            if found:
                continue
        m = SYSTEM_HEADER.match(code)
        if m:
            breaches.append(f"{src}:{n}: includes the system header <{m.group(1)}>: use a "
                            "platform facility (companion/platform/)")
            continue
        m = INCLUDE.match(code)
        if m and m.group(1).startswith("companion/platform/win32/"):
            breaches.append(f"{src}:{n}: includes the platform's Win32 helpers outside "
                            "companion/platform/")
            continue
        for pattern in (RAW_CALL, GLOBAL_CALL):
            m = pattern.search(code)
            if m:
                breaches.append(f"{src}:{n}: calls the system's {m.group(1)} directly: use a "
                                "platform facility (companion/platform/)")
                break


# The path facility itself, the one place that splits paths.
PATH_FACILITY = ("companion/platform/fileid/pathname.",)
# A search for a separator as a split makes it: backwards, or for the
# first or last of a set that holds one.
PATH_SPLIT = re.compile(
    r"""\b(rfind|find_last_of|find_first_of|find_last_not_of)\s*\(\s*"""
    r"""('(?:/|\\\\)'|"[^"\n]*(?:/|\\\\)[^"\n]*"|[\w:]*[Ss]eparators?\b)""")
NOT_A_PATH = "not a file path"


def code_and_comment(line):
    """A line's code and its "//" comment, a "//" inside a quoted text
    (a URL's "://") no comment."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:]
        i += 1
    return line, ""


def check_path_splits(src, text, breaches):
    """Hand-made path splits in one file: each is a breach unless a comment
    on its line or the line before says the text is not a file path."""
    if src.startswith(PATH_FACILITY) or is_test(src):
        return
    lines = text.split("\n")
    for n, line in enumerate(lines, 1):
        code, comment = code_and_comment(line)
        m = PATH_SPLIT.search(code)
        if not m:
            continue
        before = lines[n - 2] if n > 1 else ""
        if NOT_A_PATH in comment or (before.lstrip().startswith("//") and NOT_A_PATH in before):
            continue
        breaches.append(f"{src}:{n}: splits a path by hand ({m.group(1)}({m.group(2)}...)): use "
                        "platform::ParentDir, BaseName, JoinPath or SamePath "
                        "(companion/platform/fileid/pathname.h); a text that is not a file path "
                        f"says \"{NOT_A_PATH}\" in a comment")


def main():
    breaches = []
    sources = {}
    for top in TOP:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = [d for d in dirs if d not in ("node_modules", "build")]
            for name in files:
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                src = os.path.relpath(path, ROOT).replace(os.sep, "/")
                sources[src] = []
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                check_seam(src, text, breaches)
                check_path_splits(src, text, breaches)
                for n, line in enumerate(text.split("\n"), 1):
                    m = INCLUDE.match(line)
                    if not m or not m.group(1).startswith(TOP):
                        continue
                    sources[src].append((n, m.group(1)))
                    why = allowed(src, m.group(1))
                    if why:
                        breaches.append(f"{src}:{n}: {why}")
    check_may_use(sources, breaches)
    check_loops(sources, breaches)
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
