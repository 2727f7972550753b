#!/usr/bin/env python3
"""Tests of the platform seam in check-includes.py: each way around the
facilities is refused in the program's files, and what the facilities, the
tests and ordinary code write is let through."""
import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_includes",
                                              os.path.join(HERE, "check-includes.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

PROGRAM_FILE = "companion/internal/widget/widget.cpp"


def breaches(code, src=PROGRAM_FILE):
    out = []
    check.check_seam(src, code + "\n", out)
    return out


def splits(code, src=PROGRAM_FILE):
    out = []
    check.check_path_splits(src, code + "\n", out)
    return out


class PathSplitTest(unittest.TestCase):
    REFUSED = [
        "  size_t slash = path.find_last_of('/');",
        "  size_t slash = path.rfind('/');",
        "  size_t cut = exe.rfind(\"/\");",
        "  size_t slash = path.find_last_of(\"/\\\\\");",
        "  size_t slash = p.rfind('\\\\');",
        "  size_t last = path.find_last_not_of('/');",
        "  size_t at = path.find_first_of(\"\\\\/\");",
        "  size_t slash = path.find_last_of(paths::kSeparators);",
        "  size_t s = path.rfind('/', last);",
        "  url = \"http://x/\"; size_t s = path.rfind('/');",
    ]
    ALLOWED = [
        "  size_t dot = name.rfind('.');",
        "  size_t at = line.find('/');",  # a forward search splits nothing
        "  size_t cut = out.find_last_of('/');  // a slash path, not a file path",
        "  std::string folder = platform::ParentDir(exe);",
        "  // size_t slash = path.rfind('/'); in a comment",
        "  size_t colon = s.find_first_of(\":=\");",
    ]

    def test_hand_splits_are_refused(self):
        for code in self.REFUSED:
            with self.subTest(code=code):
                got = splits(code)
                self.assertEqual(len(got), 1, got)
                self.assertIn("pathname.h", got[0])
        for src in ("base/url.cpp", "tools/replay/main.cpp", "testing/fakefs/fakefs.cpp",
                    "companion/platform/process/process_linux.cpp",
                    "companion/platform/fileid/ops_win32.cpp"):
            with self.subTest(src=src):
                self.assertTrue(splits("  size_t s = p.rfind('/');", src))

    def test_other_searches_and_marked_texts_pass(self):
        for code in self.ALLOWED:
            with self.subTest(code=code):
                self.assertEqual(splits(code), [])
        marked = "  // A URL's path, not a file path.\n  size_t s = u.Path.rfind('/');"
        self.assertEqual(splits(marked), [])
        # The mark holds for its own line and the next one only.
        far = "  // not a file path\n  int x = 0;\n  size_t s = p.rfind('/');"
        self.assertEqual(len(splits(far)), 1)

    def test_the_facility_and_tests_may(self):
        for src in ("companion/platform/fileid/pathname.cpp",
                    "companion/internal/watch/watch_test.cpp"):
            with self.subTest(src=src):
                self.assertEqual(splits("  size_t s = p.rfind('/');", src), [])


class SeamTest(unittest.TestCase):
    REFUSED = [
        # the system's calls, with or without "::" or "std::"
        "  ::rename(a, b);",
        "  if (rename(tmp.c_str(), path.c_str()) != 0) {",
        "  std::rename(a, b);",
        "  FILE* f = fopen(path, \"rb\");",
        "  FILE* f = std::fopen(path, \"rb\");",
        "  FILE* p = popen(\"ls\", \"r\");",
        "  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);",
        "  HANDLE h = CreateFileW(w, 0, 0, nullptr, 0, 0, nullptr);",
        "  ::unlink(path.c_str());",
        "  ::fsync(fd);",
        "  pid_t p = getpid();",
        # the standard library's file system and file writers
        "#include <filesystem>",
        "namespace fs = std::filesystem;",
        "  bool there = std::filesystem::exists(p, ec);",
        "  std::ofstream(path) << text;",
        "  std::ofstream out(path, std::ios::binary);",
        "  std::fstream f(path);",
        # a thread left to run on its own
        "  std::thread([self] { self->run(); }).detach();",
        "  worker.detach();",
        "  }).detach();",
        # system and library headers
        "#include <sodium.h>",
        "#include <unistd.h>",
        "#include <windows.h>",
        '#include "companion/platform/win32/win32.h"',
    ]

    def test_each_form_is_refused_in_the_program(self):
        for code in self.REFUSED:
            with self.subTest(code=code):
                self.assertEqual(len(breaches(code)), 1, breaches(code))
        for src in ("base/x.cpp", "logs/engine/lexer/x.cpp", "companion/cmd/quorvane-companion/x.cpp"):
            with self.subTest(src=src):
                self.assertTrue(breaches("  std::filesystem::remove(p);", src))

    def test_the_message_names_the_way_to_go(self):
        self.assertIn("base::TaskGroup", breaches("  t.detach();")[0])
        self.assertIn("fileio::WriteAtomic", breaches("  std::ofstream o(p);")[0])
        self.assertIn("sodium.h", breaches("#include <sodium.h>")[0])

    ALLOWED = [
        "  if (base::Error err = fs.Rename(tmp, path)) return err;",
        "  fs_->Rename(a, b);",
        "  base::Error osRename(const std::string& from, const std::string& to);",
        "  zip_file_t* f = zip_fopen_index(za_, i, 0);",
        "  RenameFunc rename;  // a member named so is no call",
        "  std::ifstream in(path, std::ios::binary);",
        "  tasks_.Go([this] { poll(); });",
        "  t.join();",
        "  // a comment may say std::filesystem or .detach()",
    ]

    def test_ordinary_code_passes(self):
        for code in self.ALLOWED:
            with self.subTest(code=code):
                self.assertEqual(breaches(code), [])

    def test_facilities_tests_and_tools_may(self):
        for src in ("companion/platform/fileid/pathname.cpp", "companion/platform/crypto/sign.cpp",
                    "companion/internal/widget/widget_test.cpp", "testing/fakefs/fakefs.cpp"):
            for code in ("#include <filesystem>", "#include <sodium.h>", "  t.detach();",
                         "  std::ofstream o(p);"):
                with self.subTest(src=src, code=code):
                    self.assertEqual(breaches(code, src), [])
        # The developer tools keep the standard library's file streams, but
        # not the system's calls.
        self.assertEqual(breaches("  std::ofstream o(p);", "tools/replay/writer.cpp"), [])
        self.assertTrue(breaches("  ::rename(a, b);", "tools/replay/writer.cpp"))

    def test_the_tree_passes(self):
        self.assertEqual(check.main(), 0)


if __name__ == "__main__":
    unittest.main()
