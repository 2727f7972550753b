// The start-up check over the built-in table files: each must decode and
// validate, and be named after its encounter ID ("663.json"), which also
// keeps two built-in tables from sharing an ID.
#include "logs/engine/mechanics/embedded.h"

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "logs/engine/mechanics/mechanics.h"

namespace qv::mechanics {

base::Error CheckTables(std::span<const EmbeddedFile> files) {
  for (const EmbeddedFile& f : files) {
    std::string path = base::Sprintf("tables/%s", f.Name);
    base::Result<Table> t = Parse(f.Bytes);
    if (!t) return base::Errorf("mechanics: %s: %w", path, t.error());
    std::string want = base::Sprintf("%d.json", t->EncounterID);
    if (f.Name != want)
      return base::Errorf("mechanics: %s holds encounter %d, so it must be named %s", path,
                          t->EncounterID, want);
  }
  return {};
}

void AbortStartup(const base::Error& err) {
  std::fprintf(stderr, "fatal: %s\n", err.Message().c_str());
  std::fflush(stderr);
  std::abort();
}

void MustParseAll() {
  if (base::Error err = CheckTables(EmbeddedTables())) AbortStartup(err);
}

}  // namespace qv::mechanics
