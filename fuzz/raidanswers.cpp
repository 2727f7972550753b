// The raid-answer edit of Quorvane.lua over any file and keys. Properties:
// an edit that succeeds leaves a file that reads back as the old one but
// for the answers taken out; one that fails leaves the file as it was;
// nothing but Quorvane.lua is left in its folder.
//
// Input: a text naming the character of the keys, two bytes for the raid
// id and the answer time, then the file.
#include "companion/internal/addon/raidanswers.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "companion/internal/addon/lua.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

// How many entries the list QuorvaneDB.outbox.raid_answer holds.
size_t answers(const qv::addon::Globals& g) {
  auto db = g.find("QuorvaneDB");
  if (db == g.end() || !db->second.IsTable()) return 0;
  const qv::addon::Table* box = db->second.Table->Sub("outbox");
  const qv::addon::Table* list = box == nullptr ? nullptr : box->Sub("raid_answer");
  return list == nullptr ? 0 : list->Items().size() + list->Fields().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const std::string character(in.Text());
  const int64_t raid = in.Byte();
  const int64_t at = in.Byte();
  const std::string text(in.Rest());

  const fs::path dir = qv::fuzz::FreshDir("SavedVariables");
  const fs::path path = dir / "Quorvane.lua";
  qv::fuzz::WriteFile(path, text);

  std::vector<qv::addon::RaidAnswerKey> keys = {
      {.Character = character, .RaidID = raid, .AnsweredAt = at},
      {.Character = "Aria-Stonecrest", .RaidID = 7, .AnsweredAt = 100}};
  auto removed = qv::addon::ClearRaidAnswers(path.string(), keys, nullptr);
  const std::string after = qv::fuzz::ReadFile(path);
  if (!removed || *removed == 0) {
    qv::fuzz::Check(after == text, "a failed or empty edit leaves the file as it was");
  } else {
    auto before = qv::addon::ParseLua(text);
    auto now = qv::addon::ParseLua(after);
    qv::fuzz::Check(before && now, "an edited file reads back");
    qv::fuzz::Check(answers(*now) + static_cast<size_t>(*removed) == answers(*before),
                    "the edit takes out as many answers as it says");
  }
  const std::vector<std::string> names = qv::fuzz::Names(dir);
  for (const std::string& name : names) {
    qv::fuzz::Check(name == "Quorvane.lua", "only Quorvane.lua is written");
  }
  qv::fuzz::Check(names.size() == 1, "the file stays");
  return 0;
}
