// The built-in table files and the start-up check over them.
//
// The files in tables/ are compiled into the program by a build step
// (qv_embed). The program calls the check once, first thing in
// its entry point, before any of its own start-up steps:
//
//   int main(int argc, char** argv) {
//     qv::mechanics::MustParseAll();   // a bad built-in table ends here
//     ...
//
// It is called explicitly rather than from a static initialiser, which the
// linker may drop together with an unused object file.
//
// May use: base.
#pragma once

#include <span>
#include <string_view>

#include "base/embed.h"
#include "base/error.h"

namespace qv::mechanics {

// One built-in file: its name in tables/ (such as "663.json") and its bytes.
using EmbeddedFile = base::EmbeddedFile;

// The built-in files in file-name order.
std::span<const EmbeddedFile> EmbeddedTables();

// Checks every file of `files`, in order: it must pass `Parse`, and its
// name must be the table's encounter ID in decimal followed by ".json".
// Returns the first failure:
//   "mechanics: %s: %w"                           (the path, the parse error)
//   "mechanics: %s holds encounter %d, so it must be named %s"
// where the path is "tables/<name>".
[[nodiscard]] base::Error CheckTables(std::span<const EmbeddedFile> files);

// Runs `CheckTables` over the built-in files; on failure prints the
// message to standard error and aborts the program.
void MustParseAll();

// Prints "fatal: " and the error's text to standard error and aborts: the
// end of a start-up that found a broken built-in table.
[[noreturn]] void AbortStartup(const base::Error& err);

}  // namespace qv::mechanics
