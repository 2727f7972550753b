// Restoring a saved session state, hostile or damaged: refused with an
// error or restored into a session that can go on reading, be saved again
// and restored from that.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "logs/engine/session/session.h"

namespace {

// A few lines to go on with after the restore.
constexpr std::string_view kMore =
    "7/28 20:00:00.000  SPELL_DAMAGE,Player-1-00000001,\"Aria\",0x511,0x0,"
    "Creature-0-1-2-3-4-0000000001,\"Boss\",0x10a48,0x0,133,\"Fireball\",0x4,"
    "Creature-0-1-2-3-4-0000000001,0000000000000000,90,100,0,0,0,-1,0,0,0,1.0,2.0,0,3.0,"
    "70,500,-1,4,0,0,0,nil,nil,nil\n"
    "7/28 20:00:01.000  UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,"
    "Creature-0-1-2-3-4-0000000001,\"Boss\",0x10a48,0x0,0\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const std::string_view saved = in.Rest();
  static const qv::session::Options opt = qv::session::ReportOptions(
      "replay", qv::base::Time::FromCivil(2024, 7, 28, 19, 0, 0, 0, -240), "");
  (void)qv::session::ReplayOffset(saved);
  auto s = qv::session::Restore(saved, opt);
  if (!s) return 0;
  auto out = s->Feed(kMore, s->Offset());
  qv::fuzz::Check(out.has_value(), "a restored session takes lines at its offset");
  (void)s->Snapshot();
  (void)s->Health();
  auto again = s->State();
  qv::fuzz::Check(again.has_value(), "a restored session saves again");
  qv::fuzz::Check(qv::session::Restore(*again, opt).has_value(),
                  "a state saved by the engine restores");
  (void)s->Close();
  return 0;
}
