// Lookups over the generated entries, the fault and sim-request tables, and
// the builders of the program's own sentences.
#include "companion/ui/copytext.h"

#include <unordered_map>

#include "base/format.h"
#include "companion/internal/copygen/copygen.h"
#include "companion/ui/copytext_entries.h"

namespace qv::copytext {
namespace {

using internal::Entry;

const Entry* find(std::string_view key) {
  // The index is built on the first call, and C++ runs that initialization once even with several
  // threads. The map holds views and pointers into kEntries, so no text is copied. It is never
  // freed, so lookups still work while other statics are destroyed at exit. emplace keeps the
  // first entry of a repeated key.
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Entry*>();
    for (size_t i = 0; i < internal::kEntryCount; i++) {
      m->emplace(internal::kEntries[i].key, &internal::kEntries[i]);
    }
    return m;
  }();
  auto it = index->find(key);
  return it == index->end() ? nullptr : it->second;
}

constexpr FaultRow kFaults[] = {
    {"bad_code", "failureBadCode"},
    {"empty_code", "failureEmptyCode"},
    {"offline", "failureOffline"},
    {"server", "failureServer"},
    {"save", "failureSave"},
    {"not_wow_folder", "failureNotWoW"},
    {"known_folder", "failureKnownFolder"},
    {"no_picker", "failureNoPicker"},
    {"bad_character", "failureNoCharacter"},
    {"settings", "failureSettings"},
    {"already_connected", "failureConnected"},
    {"no_connect", "failureNoConnect"},
    {"bad_url", "failureBadURL"},
    {"no_browser", "failureNoBrowser"},
    {"bad_request", "failureBadRequest"},
    {"not_added", "failureNotAdded"},
    {"not_paired", "failureNotPaired"},
    {"internal", "failureInternal"},
    {"game_running", "failureGameRunning"},
    {"addon_download", "failureAddonDownload"},
    {"addon_install", "failureAddonInstall"},
};

constexpr std::pair<std::string_view, std::string_view> kSimRequests[] = {
    {"queued", "addonSimQueued"},
    {"needs_premium", "addonSimNeedsPremium"},
    {"duplicate", "addonSimDuplicate"},
    {"invalid", "addonSimInvalid"},
};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Puts the "joint" text between the two parts, so the separator comes from the table and not from
// code.
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  out += Text("joint");
  out += b;
  return out;
}

}  // namespace

std::string_view Text(std::string_view key) {
  const Entry* e = find(key);
  return e ? e->text : std::string_view();
}

bool Has(std::string_view key) { return find(key) != nullptr; }

std::string Plural(std::string_view key, int64_t n) {
  const Entry* e = find(key);
  // Plain texts have an empty count, so this also turns away a key that exists but has no plural
  // form.
  if (e == nullptr || e->count.empty()) return "";
  // Built by appends: g++ 12 at -O3 warns (-Wrestrict) on "{" + string.
  std::string marker(1, '{');
  marker.append(e->count).push_back('}');
  std::string number = base::Sprintf("%d", n);
  return copygen::Fill(n == 1 ? e->one : e->other, {{marker, number}});
}

std::vector<std::string_view> Keys() {
  std::vector<std::string_view> keys;
  keys.reserve(internal::kEntryCount);
  for (size_t i = 0; i < internal::kEntryCount; i++) keys.push_back(internal::kEntries[i].key);
  return keys;
}

std::span<const FaultRow> FaultTable() { return kFaults; }

std::string_view FaultSentence(std::string_view code) {
  // The first match wins, so codes have to be unique in the table.
  for (const FaultRow& row : kFaults) {
    if (row.Code == code) return Text(row.Key);
  }
  return Text("failureInternal");
}

std::string_view SimRequestText(std::string_view state) {
  for (const auto& [s, key] : kSimRequests) {
    if (s == state) return Text(key);
  }
  return {};
}

std::string Since(base::Time then, base::Time now) {
  // The cast cuts fractions off and each step below divides whole numbers, so an age rounds down:
  // 3599 seconds is 59 min, 3600 is 1 h, 86399 is 23 h.
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.Sub(then)).count();
  if (secs < 0) secs = 0;
  if (secs < 60) return "just now";
  if (secs < 3600) return base::Sprintf("%d min ago", secs / 60);
  if (secs < 86400) return base::Sprintf("%d h ago", secs / 3600);
  if (secs < 30 * 86400) return base::Sprintf("%d d ago", secs / 86400);
  base::Civil c = then.UTC().Date();
  // Month counts from 1 while kMonths starts at index 0.
  return base::Sprintf("%d %s", c.Day, kMonths[c.Month - 1]);
}

std::string AddonLine(base::Time seen, std::string_view simState, base::Time now) {
  // A zero time has to be caught first, because Since would turn it into an age or a date.
  if (seen.IsZero()) return std::string(Text("addonNeverSynced"));
  std::string line = base::Sprintf("%s %s", Text("addonLastSynced"), Since(seen, now));
  std::string_view sim = SimRequestText(simState);
  // Without a sim text the join is skipped, so the line doesn't end in a dangling separator.
  return sim.empty() ? line : join(line, sim);
}

bool AddonStale(base::Time seen, base::Time now) {
  if (seen.IsZero()) return false;
  return now.Sub(seen) > std::chrono::hours(24);
}

std::string SpacedName(std::string_view name) {
  std::string out;
  size_t start = 0;
  // The loop runs one step past the last character, so that the end of the name closes the final
  // piece just as a separator does. The test i < name.size() comes first and keeps name[i] in
  // range on that step.
  for (size_t i = 0; i <= name.size(); i++) {
    if (i < name.size() && name[i] != '-' && name[i] != ' ') continue;
    // Equal positions mean an empty piece, from doubled, leading or trailing separators.
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(name.substr(start, i - start));
    }
    start = i + 1;
  }
  return out;
}

std::string CopyLoggingSubAs(std::string_view name) {
  std::string spaced = SpacedName(name);
  return join(Text("headlineLoggingSub"),
              copygen::Fill(Text("headlineLoggingAs"), {{"{name}", spaced}}));
}

std::string CopySiteRefused(std::string_view reason) {
  return copygen::Fill(Text("addonSiteRefused"), {{"{reason}", reason}});
}

std::string CopyVersionLine(std::string_view name, std::string_view version,
                            std::string_view state) {
  // The two named states fill a template from the table; any other state writes name and version
  // directly and takes just its ending from the table.
  std::vector<copygen::Pair> values = {{"{name}", name}, {"{version}", version}};
  if (state == "ready") {
    return join(copygen::Fill(Text("versionReady"), values), Text("versionInstallsWhenClosed"));
  }
  if (state == "installed") {
    return join(copygen::Fill(Text("versionInstalled"), values), Text("versionTakesEffect"));
  }
  return join(base::Sprintf("%s %s", name, version), Text("versionUpToDate"));
}

std::string CopyAddonNotFound(std::string_view folder) {
  return copygen::Fill(Text("addonNotFound"), {{"{folder}", folder}});
}

std::string CopyInstallAddon(std::string_view folder) {
  return copygen::Fill(Text("addonInstall"), {{"{folder}", folder}});
}

std::string CopyFileSkipped(std::string_view path, int64_t limit) {
  // The shift turns bytes into whole MiB, rounding down: 67108864 >> 20 is 64.
  return copygen::Fill(Text("addonFileSkipped"),
                       {{"{path}", path}, {"{limit}", std::to_string(limit >> 20)}});
}

}  // namespace qv::copytext
