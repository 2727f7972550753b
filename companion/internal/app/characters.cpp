// The characters that the snapshot lists for the logging-character choice:
// the addon's exports of every SavedVariables file of every install, each
// character (region, ruleset and name) once, at most kCharactersPerInstall
// new ones from an install, in the install's file order and the exports'
// order within a file. Past an install's share the characters are counted,
// not listed. A file too large to read gives a sentence instead.
//
// The files' exports come from the shared cache, which hands the very same
// list while a file keeps its size and time: the rows are made again only
// when one of those lists (or the set of files) changed, not at every poll.
// A file that left the list is asked for once more, so that the cache lets
// go of a file that is gone even when no other file is read.
#include <algorithm>
#include <bit>
#include <string_view>

#include "companion/internal/app/app.h"
#include "companion/ui/copytext.h"

namespace qv::app {

namespace {

// An install's share of the list: many more characters than one player
// keeps in one game install.
constexpr size_t kCharactersPerInstall = 200;

// The characters met, each once: region, ruleset and name, as views into
// the exports. A table of places (open addressing, at most half full, of
// a size fixed by the number of exports) finds one met before by its hash
// and then its texts, with no node per character.
class characterSet {
 public:
  explicit characterSet(size_t most) {
    size_t size = 64;
    while (size < most * 2) size *= 2;
    shift_ = 64 - std::countr_zero(size);
    slots_.assign(size, nullptr);
    hashes_.assign(size, 0);
  }
  // Whether `e`'s character is new; at most `most` of them.
  bool insert(const addon::Export& e) {
    uint64_t h = 0;
    for (std::string_view part :
         {std::string_view(e.Region), std::string_view(e.Ruleset), std::string_view(e.Name)}) {
      h = (h ^ std::hash<std::string_view>()(part)) * 0x100000001b3;
    }
    for (size_t i = static_cast<size_t>((h * 0x9E3779B97F4A7C15) >> shift_);;
         i = (i + 1) & (slots_.size() - 1)) {
      const addon::Export* at = slots_[i];
      if (at == nullptr) {
        slots_[i] = &e;
        hashes_[i] = h;
        return true;
      }
      if (hashes_[i] == h && at->Name == e.Name && at->Ruleset == e.Ruleset &&
          at->Region == e.Region)
        return false;
    }
  }

 private:
  std::vector<const addon::Export*> slots_;
  std::vector<uint64_t> hashes_;
  int shift_ = 64;
};
}  // namespace

void App::characterRows(app::Snapshot* s) {
  std::vector<wow::Install> installs;
  {
    std::lock_guard l(mu_);
    installs = installs_;
  }
  std::vector<std::string> lastFiles;  // the files of the list as last made
  {
    std::lock_guard l(charactersMu_);
    for (const auto& files : characters_.from) {
      for (const auto& f : files) lastFiles.push_back(f.first);
    }
  }
  characterList now;
  for (const wow::Install& in : installs) {
    auto& files = now.from.emplace_back();
    auto svs = in.SavedVariables("Quorvane");
    if (!svs) continue;
    for (const std::string& p : *svs) {
      auto exports = exports_->Exports(p);
      if (exports && *exports) {
        files.emplace_back(p, std::move(*exports));
      } else if (!exports && exports.error().Is(addon::ErrSavedTooLarge)) {
        now.skipped.push_back(p);
      }
    }
  }

  // A file listed last time and not now is asked for once more: the cache
  // drops what it held for it when the file is gone.
  for (const std::string& path : lastFiles) {
    const bool still = std::any_of(now.from.begin(), now.from.end(), [&](const auto& files) {
      return std::any_of(files.begin(), files.end(),
                         [&](const auto& f) { return f.first == path; });
    });
    if (!still) (void)exports_->Exports(path);
  }

  std::lock_guard l(charactersMu_);
  if (now.from != characters_.from || now.skipped != characters_.skipped) {
    size_t most = 0;
    for (const auto& files : now.from) {
      for (const auto& f : files) most += f.second->size();
    }
    characterSet seen(most);
    for (const auto& files : now.from) {
      size_t listed = 0;
      for (const auto& [path, exports] : files) {
        for (const addon::Export& e : *exports) {
          if (!seen.insert(e)) continue;
          if (listed == kCharactersPerInstall) {
            ++now.leftOut;
            continue;
          }
          now.rows.push_back({.Name = e.Name, .Ruleset = e.Ruleset, .Region = e.Region});
          ++listed;
        }
      }
    }
    characters_ = std::move(now);
  }
  s->Characters = characters_.rows;
  s->CharactersLeftOut = characters_.leftOut;
  s->AddonSkipped.clear();
  for (const std::string& p : characters_.skipped) {
    s->AddonSkipped.push_back(copytext::CopyFileSkipped(p, addon::kMaxSavedBytes));
  }
}

}  // namespace qv::app
