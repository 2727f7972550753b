// Taking answered raid answers out of the addon's `Quorvane.lua`.
//
//   std::vector<addon::RaidAnswerKey> keys = {{"Aria-Stonecrest", 7, 1700000000}};
//   auto removed = addon::ClearRaidAnswers(path, keys);   // Result<int>
//
// The addon queues its answers in QuorvaneDB.outbox.raid_answer. The edit
// rewrites only that list (its kept entries byte for byte, one per line)
// and keeps every other byte of the file; the edited text is parsed back
// and must equal the old one but for the list before it replaces the file
// (through `Quorvane.lua.tmp`, keeping the file's permission bits). On any
// error the file is left as it was.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "companion/internal/addon/inbox.h"

namespace qv::addon {

// One raid answer: equal when all three are (the character byte for byte).
struct RaidAnswerKey {
  std::string Character;
  int64_t RaidID = 0;
  int64_t AnsweredAt = 0;
  friend bool operator==(const RaidAnswerKey&, const RaidAnswerKey&) = default;
};

// "addon: the saved variables hold QuorvaneDB, its outbox or its raid
// answers more than once; left the file alone": the game reads the last
// copy, so an edit of the first would change nothing it reads.
extern const base::Error errRaidAnswersAmbiguous;
// "addon: the raid answers hold keyed entries; left the file alone".
extern const base::Error errRaidAnswersKeyed;

// Removes every positional entry of the list whose key is among `keys`
// and returns how many went. 0 with the file untouched when there is no
// list, an empty one, or no entry among the keys. Errors: "addon:
// refusing to edit %s: the companion edits only Quorvane.lua" (nothing
// read); readSaved's errors unchanged (ErrSavedTooLarge for a file past
// kMaxSavedBytes); the reader's "lua line %d: ..."; the
// two fixed errors above (the ambiguous one whenever the path to the list
// meets a name twice, the keyed one only when something would be
// removed); "addon:
// the edited saved variables would not read back: %w"; "addon: the edit
// would change more than the raid answers; left the file alone"; the
// write's or the rename's error. Everything goes through `fs`; a null
// `rename` is its Rename.
base::Result<int> ClearRaidAnswers(const std::string& path, const std::vector<RaidAnswerKey>& keys,
                                   const RenameFunc& rename = nullptr,
                                   platform::FileSystem& fs = platform::SystemFileSystem());

// The check an edit passes before it may replace the file: `edited` must
// read back, and equal `old` once QuorvaneDB.outbox.raid_answer is taken
// out of both. Errors: the reader's error for `old` unchanged; "addon: the
// edited saved variables would not read back: %w"; "addon: the edit would
// change more than the raid answers; left the file alone".
base::Error sameButAnswers(std::string_view old, std::string_view edited);

// Replaces the file with `bytes` through `<path>.tmp` created with the
// file's permission bits (0644 when it cannot be examined); the
// temporary file is deleted on failure.
base::Error replaceFile(const std::string& path, std::string_view bytes,
                        const RenameFunc& rename = nullptr,
                        platform::FileSystem& fs = platform::SystemFileSystem());

}  // namespace qv::addon
