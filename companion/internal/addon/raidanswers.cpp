// The list edited here, as the game writes it:
//
//   QuorvaneDB = {
//   	["outbox"] = {
//   		["raid_answer"] = {
//   			{                                      -- one positional entry: a span
//   				["character"] = "Aria-Stonecrest",
//   				["raid_id"] = 7,
//   				["answered_at"] = 1700000000,
//   			}, -- [1]
//   		},
//   		["format"] = 1,                            -- after the list: kept byte for byte
//
// Rebuilt, the list is "{\n", each kept entry's exact text after the list's
// line indentation and one tab with ",\n", then the indentation and "}".
// Finding the list walks the text with the Lua reader's parser; every
// entry on the way is read (so a name that occurs twice on the path is
// noticed: the game keeps the last copy, and an edit of the first would
// change nothing it reads).
//
// The edited text is checked by what it reads, against what the old one
// read: each parse, the answers taken out, is reduced to a digest before
// the next is made, so that only one parse of the file is held at a time.
// The digest is SHA-256 chained over 64 KiB pieces of a form of the parse
// that names every value's kind and every text's length (a number as its
// 8 bytes, zero without its sign, as Equal compares them), so two parses
// have the same digest exactly when Equal holds for them.
#include "companion/internal/addon/raidanswers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/format.h"
#include "base/numbers.h"
#include "companion/internal/addon/files.h"
#include "companion/internal/addon/lua.h"
#include "companion/internal/addon/savedvars.h"
#include "companion/internal/fileio/fileio.h"
#include "companion/platform/crypto/crypto.h"
#include "companion/platform/fileid/fileid.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/platform/memory/memory.h"

namespace qv::addon {

const base::Error errRaidAnswersAmbiguous = base::Error::New(
    "addon: the saved variables hold QuorvaneDB, its outbox or its raid answers more than once; "
    "left the file alone");
const base::Error errRaidAnswersKeyed =
    base::Error::New("addon: the raid answers hold keyed entries; left the file alone");

namespace {

struct span {
  size_t start = 0;
  size_t end = 0;
};

// Where a path of names leads: the position of its value, if found.
using Found = std::optional<size_t>;

base::Error separator(Parser& p) {
  p.SkipSpace();
  if (!p.AtEnd() && (p.Peek() == ',' || p.Peek() == ';')) p.SetPos(p.Pos() + 1);
  return {};
}

// The key of the entry at Pos() with its "=", or none for a positional
// entry (then nothing is read).
base::Result<std::optional<std::string>> fieldKey(Parser& p) {
  p.SkipSpace();
  if (p.AtEnd()) return std::nullopt;
  if (p.Peek() == '[') {
    p.SetPos(p.Pos() + 1);
    auto key = p.ReadValue();
    if (!key) return base::Fail(key.error());
    if (base::Error err = p.Expect(']')) return base::Fail(err);
    if (base::Error err = p.Expect('=')) return base::Fail(err);
    return KeyOf(*key);
  }
  if (Parser::IsNameStart(static_cast<unsigned char>(p.Peek())) && p.AssignmentAhead()) {
    auto name = p.ReadName();
    if (!name) return base::Fail(name.error());
    if (base::Error err = p.Expect('=')) return base::Fail(err);
    return std::string(*name);
  }
  return std::nullopt;
}

// From the start of a value: follows `rest` through its tables.
base::Result<Found> seek(Parser& p, std::span<const std::string_view> rest) {
  p.SkipSpace();
  if (rest.empty()) return Found(p.Pos());
  if (p.AtEnd() || p.Peek() != '{') return Found();
  p.SetPos(p.Pos() + 1);
  Found found;
  bool matched = false;
  for (;;) {
    p.SkipSpace();
    if (p.AtEnd()) return base::Fail(p.Fail("the file ends inside a table"));
    if (p.Peek() == '}') {
      p.SetPos(p.Pos() + 1);
      return found;
    }
    auto key = fieldKey(p);
    if (!key) return base::Fail(key.error());
    p.SkipSpace();
    const size_t start = p.Pos();
    if (*key && **key == rest.front()) {
      if (matched) return base::Fail(errRaidAnswersAmbiguous);
      matched = true;
      auto sub = seek(p, rest.subspan(1));
      if (!sub) return base::Fail(sub.error());
      found = *sub;
      p.SetPos(start);
    }
    if (base::Error err = p.SkipValue()) return base::Fail(err);
    if (base::Error err = separator(p)) return base::Fail(err);
  }
}

// From the start of the text: the top-level entry named path[0], then seek.
base::Result<Found> seekTop(Parser& p, std::span<const std::string_view> path) {
  Found found;
  bool matched = false;
  for (;;) {
    p.SkipSpace();
    if (p.AtEnd()) return found;
    auto name = p.ReadName();
    if (!name) return base::Fail(name.error());
    if (base::Error err = p.Expect('=')) return base::Fail(err);
    p.SkipSpace();
    const size_t start = p.Pos();
    if (*name == path.front()) {
      if (matched) return base::Fail(errRaidAnswersAmbiguous);
      matched = true;
      auto sub = seek(p, path.subspan(1));
      if (!sub) return base::Fail(sub.error());
      found = *sub;
      p.SetPos(start);
    }
    if (base::Error err = p.SkipValue()) return base::Fail(err);
  }
}

struct listSpans {
  std::vector<span> items;  // the positional entries' values
  int keyed = 0;            // entries with a key
  size_t end = 0;           // just after the closing brace
};

// From a "{": the entries up to the matching "}".
base::Result<listSpans> itemSpans(Parser& p) {
  if (base::Error err = p.Expect('{')) return base::Fail(err);
  listSpans out;
  for (;;) {
    p.SkipSpace();
    if (p.AtEnd()) return base::Fail(p.Fail("the file ends inside a table"));
    if (p.Peek() == '}') {
      p.SetPos(p.Pos() + 1);
      out.end = p.Pos();
      return out;
    }
    auto key = fieldKey(p);
    if (!key) return base::Fail(key.error());
    p.SkipSpace();
    const size_t start = p.Pos();
    if (base::Error err = p.SkipValue()) return base::Fail(err);
    if (*key) {
      ++out.keyed;
    } else {
      out.items.push_back({start, p.Pos()});
    }
    if (base::Error err = separator(p)) return base::Fail(err);
  }
}

int64_t wholeNumber(const Table& t, std::string_view key) {
  const Value* v = t.Find(key);
  int64_t n = 0;
  if (v != nullptr && v->IsNumber()) base::DoubleToInt(v->Number, &n);
  return n;
}

RaidAnswerKey keyOfEntry(const Value& v) {
  if (!v.IsTable()) return {};
  return {.Character = std::string(v.Table->Get("character")),
          .RaidID = wholeNumber(*v.Table, "raid_id"),
          .AnsweredAt = wholeNumber(*v.Table, "answered_at")};
}

std::string lineIndent(std::string_view text, size_t pos) {
  size_t lineStart = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  lineStart = lineStart == std::string_view::npos || pos == 0 ? 0 : lineStart + 1;
  size_t end = lineStart;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(lineStart, end - lineStart));
}

void dropAnswers(Globals* g) {
  auto db = g->find("QuorvaneDB");
  if (db == g->end() || !db->second.IsTable()) return;
  const Value* box = db->second.Table->Find("outbox");
  if (box == nullptr || !box->IsTable()) return;
  box->Table->Erase("raid_answer");
}

// The digest of a parse (see the top of this file).
class digest {
 public:
  digest() { buf_.assign(kSum, '\0'); }

  void globals(const Globals& g) {
    count(g.size());
    for (const auto& [name, v] : g) {
      text(name);
      value(v);
    }
  }

  platform::Digest256 sum() {
    count(total_);
    flush();
    return sum_;
  }

 private:
  static constexpr size_t kSum = sizeof(platform::Digest256);
  static constexpr size_t kPiece = size_t{64} << 10;

  void value(const Value& v) {
    bytes(std::string_view(reinterpret_cast<const char*>(&v.Kind), 1));
    switch (v.Kind) {
      case ValueKind::kText:
        text(v.Text());
        break;
      case ValueKind::kNumber: {
        const double n = v.Number == 0 ? 0.0 : v.Number;
        bytes(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
        break;
      }
      case ValueKind::kBool:
        bytes(v.Boolean ? "1" : "0");
        break;
      case ValueKind::kTable: {
        const ItemList items = v.Table->Items();
        const FieldList fields = v.Table->Fields();
        count(items.size());
        count(fields.size());
        for (const Value& item : items) value(item);
        for (const auto& [key, field] : fields) {
          text(key);
          value(field);
        }
        break;
      }
      default:
        break;
    }
  }
  void text(std::string_view s) {
    count(s.size());
    bytes(s);
  }
  void count(uint64_t n) { bytes(std::string_view(reinterpret_cast<const char*>(&n), sizeof n)); }
  void bytes(std::string_view s) {
    total_ += s.size();
    while (!s.empty()) {
      const size_t take = std::min(s.size(), kSum + kPiece - buf_.size());
      buf_.append(s.substr(0, take));
      s.remove_prefix(take);
      if (buf_.size() == kSum + kPiece) flush();
    }
  }
  // The digest so far, then the piece: the new digest so far.
  void flush() {
    std::memcpy(buf_.data(), sum_.data(), kSum);
    sum_ = platform::SHA256(buf_);
    buf_.resize(kSum);
  }

  std::string buf_;
  platform::Digest256 sum_{};
  uint64_t total_ = 0;
};

// What `text` reads but for the raid answers, as a digest; the parse is
// let go of before it returns.
base::Result<platform::Digest256> readButAnswers(std::string_view text) {
  auto g = ParseLua(text);
  if (!g) return base::Fail(g.error());
  dropAnswers(&*g);
  digest d;
  d.globals(*g);
  return d.sum();
}

// Past this many bytes of file, what its parses held goes back to the
// system once the edit is done.
constexpr size_t kGiveBackFrom = size_t{1} << 20;

}  // namespace

base::Error sameButAnswers(std::string_view oldText, std::string_view newText) {
  auto before = readButAnswers(oldText);
  if (!before) return before.error();
  auto after = readButAnswers(newText);
  if (!after)
    return base::Errorf("addon: the edited saved variables would not read back: %w", after.error());
  if (*before != *after)
    return base::Error::New(
        "addon: the edit would change more than the raid answers; left the file alone");
  return {};
}

base::Error replaceFile(const std::string& path, std::string_view bytes, const RenameFunc& rename,
                        platform::FileSystem& fs) {
  unsigned mode = 0644;
  if (auto st = fs.Stat(path)) mode = st->Mode;
  return fileio::WriteAtomic(path, bytes, {.Sibling = ".tmp", .Mode = mode, .Rename = rename}, fs);
}

base::Result<int> ClearRaidAnswers(const std::string& path, const std::vector<RaidAnswerKey>& keys,
                                   const RenameFunc& rename, platform::FileSystem& fs) {
  if (platform::BaseName(path, kGamePaths) != "Quorvane.lua")
    return base::Fail(base::Errorf("addon: refusing to edit %s: the companion edits only %s.lua",
                                   path, "Quorvane"));
  auto read = readSaved(path, fs);
  if (!read) return base::Fail(read.error());
  const std::string& text = *read;
  struct giveBack {
    bool large;
    ~giveBack() {
      if (large) platform::ReturnFreeMemory();
    }
  } parsed{.large = text.size() >= kGiveBackFrom};

  static constexpr std::string_view kPath[] = {"QuorvaneDB", "outbox", "raid_answer"};
  Parser p(text);
  auto found = seekTop(p, kPath);
  if (!found) return base::Fail(found.error());
  if (!*found || text[**found] != '{') return 0;
  const size_t open = **found;
  p.SetPos(open);
  auto list = itemSpans(p);
  if (!list) return base::Fail(list.error());
  if (list->items.empty()) return 0;

  std::vector<std::string_view> kept;
  int removed = 0;
  // One parser for every entry: each value read is done with before the
  // next (its key is copied out), and its storage goes with the parser.
  Parser entry(text);
  for (const span& s : list->items) {
    entry.SetPos(s.start);
    auto v = entry.ReadValue();
    if (!v) return base::Fail(v.error());
    RaidAnswerKey k = keyOfEntry(*v);
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
      ++removed;
    } else {
      kept.push_back(std::string_view(text).substr(s.start, s.end - s.start));
    }
  }
  if (removed == 0) return 0;
  if (list->keyed > 0) return base::Fail(errRaidAnswersKeyed);

  const std::string indent = lineIndent(text, open);
  std::string edited = text.substr(0, open);
  edited += "{\n";
  for (std::string_view entry : kept) {
    edited += indent;
    edited += '\t';
    edited += entry;
    edited += ",\n";
  }
  edited += indent;
  edited += '}';
  edited.append(text, list->end, std::string::npos);

  if (base::Error err = sameButAnswers(text, edited)) return base::Fail(err);
  if (base::Error err = replaceFile(path, edited, rename, fs)) return base::Fail(err);
  return removed;
}

}  // namespace qv::addon
