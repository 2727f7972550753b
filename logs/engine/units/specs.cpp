// Specialization ID, class, spec name.
#include "logs/engine/units/specs.h"

namespace qv::units {
namespace {

// One row feeds both tables, so a spec's class and name cannot drift apart. The pointers refer to
// string literals, and build() copies the text into the table's strings.
struct SpecRow {
  int64_t id;
  const char* cls;
  const char* spec;
};

// Spec names repeat across classes: "Frost" is both 64 (Mage) and 251 (Death Knight), so only the
// ID identifies a row.
constexpr SpecRow kSpecs[] = {
    {250, "Death Knight", "Blood"},
    {251, "Death Knight", "Frost"},
    {252, "Death Knight", "Unholy"},
    {577, "Demon Hunter", "Havoc"},
    {581, "Demon Hunter", "Vengeance"},
    {1480, "Demon Hunter", "Devourer"},
    {102, "Druid", "Balance"},
    {103, "Druid", "Feral"},
    {104, "Druid", "Guardian"},
    {105, "Druid", "Restoration"},
    {1467, "Evoker", "Devastation"},
    {1468, "Evoker", "Preservation"},
    {1473, "Evoker", "Augmentation"},
    {253, "Hunter", "Beast Mastery"},
    {254, "Hunter", "Marksmanship"},
    {255, "Hunter", "Survival"},
    {62, "Mage", "Arcane"},
    {63, "Mage", "Fire"},
    {64, "Mage", "Frost"},
    {268, "Monk", "Brewmaster"},
    {269, "Monk", "Windwalker"},
    {270, "Monk", "Mistweaver"},
    {65, "Paladin", "Holy"},
    {66, "Paladin", "Protection"},
    {70, "Paladin", "Retribution"},
    {256, "Priest", "Discipline"},
    {257, "Priest", "Holy"},
    {258, "Priest", "Shadow"},
    {259, "Rogue", "Assassination"},
    {260, "Rogue", "Outlaw"},
    {261, "Rogue", "Subtlety"},
    {262, "Shaman", "Elemental"},
    {263, "Shaman", "Enhancement"},
    {264, "Shaman", "Restoration"},
    {265, "Warlock", "Affliction"},
    {266, "Warlock", "Demonology"},
    {267, "Warlock", "Destruction"},
    {71, "Warrior", "Arms"},
    {72, "Warrior", "Fury"},
    {73, "Warrior", "Protection"},
};

// Picks the column by cls: the row for 262 gives "Shaman" when true and "Elemental" when false.
// emplace keeps the first row of a repeated ID and drops later ones without notice, so IDs must
// stay unique.
IDTable build(bool cls) {
  IDTable t;
  for (const SpecRow& r : kSpecs) t.emplace(r.id, cls ? r.cls : r.spec);
  return t;
}

}  // namespace

// The local static makes concurrent first calls wait for a single build. Every call returns the
// same object, so callers may keep its address, as registry options do.
const IDTable& SpecClass() {
  static const IDTable t = build(true);
  return t;
}

const IDTable& SpecName() {
  static const IDTable t = build(false);
  return t;
}

}  // namespace qv::units
