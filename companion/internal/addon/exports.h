// The body of an exports upload, its batches, and the site's answer.
//
//   auto body = addon::ExportsBody(exports, &outbox);    // {"characters":[...],"outbox":{...}}
//   auto batches = addon::exportBatches(exports);        // each fits one request
//   auto split = addon::outboxBatches(exports, outbox);  // the outbox's character first
//   for (const std::string& line : result.Outbox->Lines()) log.Info(line);
//
// A body is compact JSON without a line end, written by base::JsonWriter;
// `fill` measures exports with that same writer, so a batch that `fill`
// counted gives a body of exactly the size it reckoned.
//
// May use: base, platform/fileid, platform/syserr, fileio, logging, state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "companion/internal/addon/savedvars.h"

namespace qv::addon {

// At most this many exports go in one body.
inline constexpr size_t kMaxBatchExports = 200;
// At most this many bytes make one body (the body_limit).
inline constexpr size_t kBodyLimit = 921600;
// The longest outbox body that is sent at all (the outbox_limit).
inline constexpr size_t kOutboxLimit = 262144;

using Batch = std::vector<Export>;

// {"name":..,"ruleset":..,"region":..,"export":..}, all four always.
std::string encodeExport(const Export& e);

// {"characters":[...]} and, with an outbox, ,"outbox":<its Body as JSON>.
// An empty list is written as []. Errors: none arise for well-formed
// outbox bodies (they are our own JSON); kept for the callers' contract.
base::Result<std::string> ExportsBody(const std::vector<Export>& exports, const Outbox* outbox);

// How many leading exports fit in one body whose size without exports is
// `base`: stops at kMaxBatchExports, or before the export that would take
// the body past kBodyLimit.
base::Result<size_t> fill(std::span<const Export> exports, size_t base);

// The exports cut into consecutive batches that each fit a body without
// an outbox; an export too large for any body goes alone. None for none.
base::Result<std::vector<Batch>> exportBatches(std::span<const Export> exports);

// The exports whose Name equals (ignoring case) the outbox character's
// name (the part of Character before the first "-") first, then the
// others, each group in its order. The input is not changed.
std::vector<Export> ownFirst(const std::vector<Export>& exports, const Outbox& outbox);

struct OutboxBatches {
  Batch First;              // sent with the outbox
  std::vector<Batch> Rest;  // sent without it
  bool Fits = false;        // false: not even one export fits beside the outbox
};
base::Result<OutboxBatches> outboxBatches(const std::vector<Export>& exports, const Outbox& outbox);

// One raid answer as the site took it.
struct RaidAnswerResult {
  std::string Character;
  int64_t RaidID = 0;
  int64_t AnsweredAt = 0;
  std::string Status;  // "accepted" and "refused" are acted on
  std::string Reason;

  friend bool operator==(const RaidAnswerResult&, const RaidAnswerResult&) = default;
};

// The site's answer to an outbox; all but Status may be empty.
struct OutboxResult {
  std::string Status;  // "ignored": the site does not read this format
  std::string Export;
  std::string SimRequest;
  std::string RosterSnapshot;
  int64_t DroppedMembers = 0;
  std::vector<RaidAnswerResult> RaidAnswer;

  // The log lines for this answer, one information record each.
  std::vector<std::string> Lines() const;

  friend bool operator==(const OutboxResult&, const OutboxResult&) = default;
};

// The site's answer to an exports upload.
struct ExportsResult {
  int64_t Stored = 0;
  std::optional<OutboxResult> Outbox;

  friend bool operator==(const ExportsResult&, const ExportsResult&) = default;
};

// Reads an answer's `data` (null gives the empty result). Errors: the
// JSON readers' ("json: field \"stored\": want integer, got string").
base::Error DecodeExportsResult(const nlohmann::json& data, ExportsResult* out);

}  // namespace qv::addon
