// Settings of the fight segmenter and of each fight's counts.
//
//   fight::Options opt = fight::DefaultOptions();
//   opt.Trailing = std::chrono::seconds(0);   // close encounters at their end
//   fight::Segmenter seg = fight::NewSegmenter(opt);
//
// A default-constructed `Options` holds the defaults. `WithDefaults`
// replaces each out-of-range setting by its default (the table below).
//
// May use: base, event, units.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/time.h"

namespace qv::fight {

struct Options {
  // Quiet time after the last hostile exchange that ends a trash fight;
  // replaced when 0 or negative.
  base::Duration Gap = std::chrono::seconds(5);
  // Trash fights shorter than this are discarded; replaced when negative
  // (0 discards none).
  base::Duration MinTrash = std::chrono::seconds(3);
  // How long an encounter stays open after its ENCOUNTER_END; replaced when
  // negative (0 closes it at its end line).
  base::Duration Trailing = std::chrono::seconds(2);
  // Units whose maximum health is at most this are critters; replaced when
  // 0 or negative.
  int64_t CritterMaxHP = 10;
  // Spells of feign death; replaced when absent (an empty list stays empty).
  std::optional<std::vector<int64_t>> FeignDeathSpells = std::vector<int64_t>{5384};
  // How long after a feign-death cast a death may be taken back; replaced
  // when 0 or negative.
  base::Duration FeignDeathWindow = std::chrono::seconds(1);
};

inline Options DefaultOptions() { return Options{}; }

// `opt` with each out-of-range setting replaced by its default.
Options WithDefaults(Options opt);

}  // namespace qv::fight
