// The program's copy texts and the sentences it builds from them.
//
//   copytext::Text("trayQuit")                       // "Quit"
//   copytext::Plural("countFights", 3)               // "3 fights"
//   copytext::FaultSentence("offline")               // "Could not reach quorvane.com. ..."
//   copytext::AddonLine(seen, "queued", now)         // "Last synced 5 min ago · Sim queued"
//
// The texts are generated at build time from companion/ui/copy/copy.txt, the
// same source as the page's copy_gen.js, so the two sides carry the same
// words under the same keys. Every returned view points into static
// storage and stays valid for the life of the program. All functions are
// pure and safe to call from any thread.
//
// May use: base, copygen.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace qv::copytext {

// The text of `key`; empty for a key the table does not hold and for a
// plural form (use Plural).
std::string_view Text(std::string_view key);

// Whether the table holds `key` (a text or a plural form).
bool Has(std::string_view key);

// A plural form for `n`: its one-text when n is exactly 1, else its
// other-text, with the form's placeholder filled with n. Empty for a key
// that is not a plural form.
std::string Plural(std::string_view key, int64_t n);

// Every key in the table's order.
std::vector<std::string_view> Keys();

// One row of the fault table: a failure code of the local API and the key
// of its sentence.
struct FaultRow {
  std::string_view Code;
  std::string_view Key;
};

// The 21 rows, in order.
std::span<const FaultRow> FaultTable();

// The sentence for a failure code; the "internal" sentence for a code the
// table does not hold.
std::string_view FaultSentence(std::string_view code);

// The text that a sim request's state adds to the Addon line ("queued" →
// "Sim queued"); empty for any other state.
std::string_view SimRequestText(std::string_view state);

// The compact age of `then` at `now`: "just now", "%d min ago", "%d h ago",
// "%d d ago" under 30 days, else the UTC date of `then` as "5 Mar". A
// `then` after `now` counts as no time at all.
std::string Since(base::Time then, base::Time now);

// "Not synced yet" for a zero `seen`; else "Last synced", a blank, the age,
// and " · " with the sim request's text when the state has one.
std::string AddonLine(base::Time seen, std::string_view simState, base::Time now);

// Whether more than 24 hours (strictly) lie between `seen` and `now`;
// false for a zero `seen`.
bool AddonStale(base::Time seen, base::Time now);

// The name split at every hyphen and blank, empty pieces dropped, joined
// with single blanks ("Mal-Ganis" → "Mal Ganis").
std::string SpacedName(std::string_view name);

// "Uploading your fights as they end · logging as <SpacedName(name)>".
std::string CopyLoggingSubAs(std::string_view name);

// "The site refused the last character list: <reason>".
std::string CopySiteRefused(std::string_view reason);

// An addon family's version line: for state "ready" "<name> <version>
// ready · installs when the game closes", for "installed" "<name>
// <version> installed · takes effect at your next login", for any other
// "<name> <version> · up to date".
std::string CopyVersionLine(std::string_view name, std::string_view version,
                            std::string_view state);

// "Addon not found in <folder>" and "Install the addon into <folder>".
std::string CopyAddonNotFound(std::string_view folder);
std::string CopyInstallAddon(std::string_view folder);

// "Skipped <path>: the file is larger than the <limit> MiB the companion
// reads." for a SavedVariables file past `limit` bytes.
std::string CopyFileSkipped(std::string_view path, int64_t limit);

}  // namespace qv::copytext
