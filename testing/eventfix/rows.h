// Test support (never linked into the program): tables of single log lines
// decoded under a layout, each with the kind it must give and a check of
// the event's fields.
//
//   eventfix::RunRows({{"spell damage", layout::RetailV22(), line,
//                       event::Kind::kDamage,
//                       [](const event::Event& e) { EXPECT_EQ(e.Amount.V, 5); }}},
//                     /*requireClean=*/true);
//
// May use: base, event, layout, lexer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "logs/engine/event/decoder.h"
#include "logs/engine/layout/layout.h"
#include "logs/engine/lexer/lexer.h"

namespace qv::eventfix {

// The clock base the rows decode with: 2025-01-01T00:00:00Z.
inline base::Time RowBase() { return base::Time::FromCivil(2025, 1, 1, 0, 0, 0, 0); }

// One line decoded by a fresh decoder under `lay`.
inline event::Event DecodeLine(const layout::Layout& lay, const std::string& text) {
  event::Decoder d = event::NewDecoder(lay, RowBase());
  return d.Decode(lexer::Line::FromText(text));
}

inline event::OptInt Some(int64_t v) { return {v, true}; }
inline event::OptBool Flag(bool v) { return {v, true}; }

struct Row {
  const char* name;
  layout::Layout lay;
  std::string line;
  event::Kind kind;
  std::function<void(const event::Event&)> check;
};

// Decodes each row's line and checks its kind (and, with `requireClean`,
// that it carries no error message), then runs the row's check.
inline void RunRows(const std::vector<Row>& rows, bool requireClean) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    event::Event ev = DecodeLine(row.lay, row.line);
    EXPECT_EQ(event::String(ev.Kind), event::String(row.kind)) << ev.Error;
    if (requireClean) {
      EXPECT_TRUE(ev.Error.empty()) << ev.Error;
    }
    if (ev.Kind == row.kind) row.check(ev);
  }
}

}  // namespace qv::eventfix
