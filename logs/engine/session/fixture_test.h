// Small combat logs for the session tests, written with the test log
// writer under retail-v22 with advanced logging.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/time.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/session/session.h"
#include "testing/logwriter/logwriter.h"

namespace qv::session::testlog {

inline const logwriter::Unit kMe{"Player-1-00000001", "Aria", 0x511, 0};
inline const logwriter::Unit kMob{"Creature-0-1-1-1-100-0000000001", "Gnasher", 0xa48, 0};
inline const logwriter::Unit kBoss{"Creature-0-1-1-1-200-0000000002", "Sikran", 0xa48, 0};
inline const logwriter::Spell kBolt{116, "Frostbolt", 16};

// Builds a log line by line; the clock moves forward by hand.
class Log {
 public:
  Log() : w_(layout::RetailV22()) {}

  Log& Header(int64_t version = 22) { return add(w_.Header(t_, version, true, "11.0.2", 1)); }
  // A damaging hit of the player on `dst` (a hostile exchange).
  Log& Hit(const logwriter::Unit& dst = kMob, int64_t amount = 1000) {
    return add(w_.Damage(t_, "SPELL_DAMAGE", kMe, dst, kBolt, block(kMe),
                         logwriter::Hit{.Amount = amount}));
  }
  Log& Aura() { return add(w_.Aura(t_, "SPELL_AURA_APPLIED", kMe, kMe, kBolt, "BUFF")); }
  Log& Start(int64_t id = 2898) { return add(w_.EncounterStart(t_, id, "Sikran", 16, 20, 2657)); }
  Log& End(bool kill = true, int64_t id = 2898) {
    return add(w_.EncounterEnd(t_, id, "Sikran", 16, 20, kill, 60000));
  }
  Log& Raw(const std::string& line) { return add(line); }
  // Moves the clock on.
  Log& Wait(int64_t ms) {
    t_ = t_.Add(std::chrono::milliseconds(ms));
    return *this;
  }
  // A trash pull of `hits` hits one second apart.
  Log& Pull(int hits) {
    for (int i = 0; i < hits; ++i) Hit().Wait(1000);
    return *this;
  }
  // An encounter of `hits` hits on the boss, ended by a kill.
  Log& Encounter(int hits = 5, int64_t id = 2898) {
    Start(id).Wait(500);
    for (int i = 0; i < hits; ++i) Hit(kBoss).Wait(1000);
    return End(true, id);
  }

  const std::string& Text() const { return text_; }
  const logwriter::Writer& Writer() const { return w_; }

 private:
  static logwriter::Block block(const logwriter::Unit& u) {
    logwriter::Block b;
    b.InfoGUID = u.GUID;
    b.CurrentHP = b.MaxHP = 100000;
    b.Level = 80;
    return b;
  }
  Log& add(const std::string& line) {
    text_ += line;
    text_ += "\n";
    return *this;
  }
  logwriter::Writer w_;
  base::Time t_ = base::Time::FromCivil(2024, 7, 28, 20, 0, 0, 0, -240);
  std::string text_;
};

// The options the companion uses for a report that begins at a log's
// start, with events kept.
inline Options CompanionOptions() {
  return ReportOptions("20240728-200000-0a0b0c0d",
                       base::Time::FromCivil(2024, 7, 28, 19, 0, 0, 0, -240), "");
}

}  // namespace qv::session::testlog
