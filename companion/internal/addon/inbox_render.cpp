// QuorvaneInbox.lua, line by line (tabs only, "\n" line ends, a final "\n"):
//
//   -- Written by the Quorvane companion. Do not edit:
//   -- this file is replaced every ten minutes.
//   QuorvaneInbox = {
//   	["format"] = 2,
//   	["generated_at"] = "2025-03-01T18:04:05Z",
//   	["accepts"] = {
//   		"raid_answer",
//   	},
//   	["messages"] = {
//   		{
//   			["type"] = "upgrade",
//   			["character"] = "Aria-Stonecrest",          -- only when not empty
//   			["slot"] = "head",                          -- then the type's own fields
//   			["weights"] = {                             -- a list: a block
//   				{ ["stat"] = "agility", ["weight"] = 1.5 },
//   			},
//   		},
//   	},
//   }
//
// Texts go through quote; numbers through formatFloat.
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "companion/internal/addon/inbox.h"
#include "companion/internal/addon/lua.h"

namespace qv::addon {

namespace {

std::string num(double v) { return formatFloat(v); }
std::string integer(int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "true" : "false"; }

class Out {
 public:
  void line(int tabs, std::string_view text, std::string_view tail = {}) {
    s_.append(static_cast<size_t>(tabs), '\t');
    s_.append(text);
    s_.append(tail);
    s_.push_back('\n');
  }
  void field(int tabs, std::string_view key, std::string_view value) {
    keyed(tabs, key);
    s_.append(value);
    s_.append(",\n");
  }
  void text(int tabs, std::string_view key, std::string_view value) {
    field(tabs, key, quote(value));
  }
  void textIf(int tabs, std::string_view key, std::string_view value) {
    if (!value.empty()) text(tabs, key, value);
  }
  void open(int tabs, std::string_view key) {
    keyed(tabs, key);
    s_.append("{\n");
  }
  void close(int tabs) { line(tabs, "},"); }
  std::string take() { return std::move(s_); }

 private:
  // The indentation and `[key] = `.
  void keyed(int tabs, std::string_view key) {
    s_.append(static_cast<size_t>(tabs), '\t');
    s_.push_back('[');
    s_.append(quote(key));
    s_.append("] = ");
  }

  std::string s_;
};

std::string joinQuoted(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ", ";
    s += quote(items[i]);
  }
  return s;
}

void renderBoss(Out& o, const LastRaidBoss& b) {
  o.line(4, "{");
  o.text(5, "name", b.Name);
  o.field(5, "percentile", integer(b.Percentile));
  o.textIf(5, "biggest_loss", b.BiggestLoss);
  o.field(5, "loss_seconds", integer(b.LossSeconds));
  o.field(5, "deaths", integer(b.Deaths));
  o.field(5, "consumables_missed",
          b.ConsumablesMissed.empty() ? std::string("{}")
                                      : base::Sprintf("{ %s }", joinQuoted(b.ConsumablesMissed)));
  o.line(4, "},");
}

void renderRaidRoster(Out& o, const Message& m) {
  o.field(3, "raid_id", integer(m.RaidID));
  o.text(3, "raid", m.Raid);
  o.text(3, "title", m.Title);
  o.text(3, "starts_at", m.StartsAt);
  if (m.Size) o.field(3, "size", integer(*m.Size));
  if (m.Signups) {
    const RosterSignups& s = *m.Signups;
    o.field(3, "signups",
            base::Sprintf("{ [\"in\"] = %d, [\"late\"] = %d, [\"bench\"] = %d, [\"maybe\"] = %d, "
                          "[\"out\"] = %d, [\"none\"] = %d }",
                          s.In, s.Late, s.Bench, s.Maybe, s.Out, s.NotSigned));
  }
  o.open(3, "roles");
  for (const RosterRole& r : m.Roles) {
    std::string entry = base::Sprintf("{ [\"role\"] = %s, [\"coming\"] = %d, [\"late\"] = %d",
                                      quote(r.Role), r.Coming, r.Late);
    if (r.Wanted) entry += base::Sprintf(", [\"wanted\"] = %d", *r.Wanted);
    o.line(4, entry, " },");
  }
  o.close(3);
  if (m.Jobs)
    o.field(3, "jobs",
            base::Sprintf("{ [\"held\"] = %d, [\"total\"] = %d }", m.Jobs->Held, m.Jobs->Total));
  if (m.Members) {
    o.open(3, "members");
    for (const RosterMember& r : *m.Members)
      o.line(4, base::Sprintf("{ [\"name\"] = %s, [\"class\"] = %s, [\"answer\"] = %s, "
                              "[\"role\"] = %s },",
                              quote(r.Name), quote(r.Class), quote(r.Answer), quote(r.Role)));
    o.close(3);
  }
  if (m.Assignments) {
    o.open(3, "assignments");
    for (const RosterAssignment& a : *m.Assignments)
      o.line(4, base::Sprintf("{ [\"encounter\"] = %s, [\"label\"] = %s, [\"count\"] = %d, "
                              "[\"holders\"] = { %s } },",
                              quote(a.Encounter), quote(a.Label), a.Count, joinQuoted(a.Holders)));
    o.close(3);
  }
}

void renderMessage(Out& o, const Message& m) {
  o.line(2, "{");
  o.text(3, "type", m.Type);
  o.textIf(3, "character", m.Character);
  const std::string& t = m.Type;
  if (t == "ack") {
    o.text(3, "export_seen_at", m.ExportSeenAt);
    o.textIf(3, "sim_request_state", m.SimRequestState);
    o.textIf(3, "requested_at", m.RequestedAt);
  } else if (t == "guild") {
    o.text(3, "guild_name", m.GuildName);
    o.text(3, "claim_state", m.ClaimState);
    o.field(3, "pending_approvals", integer(m.PendingApprovals));
    o.text(3, "rank", m.Rank);
  } else if (t == "upgrade") {
    o.text(3, "slot", m.Slot);
    o.field(3, "item_id", integer(m.ItemID));
    o.text(3, "item_name", m.ItemName);
    o.text(3, "source", m.Source);
    o.field(3, "delta", num(m.Delta));
    o.textIf(3, "unit", m.Unit);
  } else if (t == "weights") {
    o.text(3, "spec", m.Spec);
    o.open(3, "weights");
    for (const WeightEntry& w : m.Weights)
      o.line(4, base::Sprintf("{ [\"stat\"] = %s, [\"weight\"] = %s },", quote(w.Stat),
                              num(w.Weight)));
    o.close(3);
    o.open(3, "caps");
    for (const std::string& c : m.Caps) o.line(4, quote(c), ",");
    o.close(3);
    if (m.DPSPerPoint) o.field(3, "dps_per_point", num(*m.DPSPerPoint));
  } else if (t == "sim_result") {
    o.text(3, "spec", m.Spec);
    if (m.DPS) o.field(3, "dps", num(*m.DPS));
    if (m.Error) o.field(3, "error", num(*m.Error));
    o.textIf(3, "generated_at", m.GeneratedAt);
    o.open(3, "slots");
    if (m.Slots)
      for (const SimSlot& s : *m.Slots)
        o.line(4, base::Sprintf("{ [\"slot\"] = %s, [\"item_id\"] = %d, [\"delta\"] = %s },",
                                quote(s.Slot), s.ItemID, num(s.Delta)));
    o.close(3);
  } else if (t == "last_raid") {
    o.text(3, "report_id", m.ReportID);
    o.text(3, "date", m.Date);
    o.textIf(3, "zone", m.Zone);
    o.textIf(3, "zone_key", m.ZoneKey);
    o.open(3, "bosses");
    for (const LastRaidBoss& b : m.Bosses) renderBoss(o, b);
    o.close(3);
  } else if (t == "loot_values") {
    o.text(3, "raid", m.Raid);
    o.open(3, "items");
    for (const auto& [id, v] : m.Items)
      o.line(4, base::Sprintf("[%d] = { [\"value\"] = %s, [\"unit\"] = %s, [\"planned\"] = %s },",
                              id, num(v.Value), quote(v.Unit), flag(v.Planned)));
    o.close(3);
  } else if (t == "raid_roster") {
    renderRaidRoster(o, m);
  } else {
    for (const auto& [key, value] : m.Extra) {
      if (const double* d = std::get_if<double>(&value)) {
        o.field(3, key, num(*d));
      } else {
        o.text(3, key, std::get<std::string>(value));
      }
    }
  }
  o.line(2, "},");
}

}  // namespace

std::string formatFloat(double v) {
  if (std::fabs(v) < 1e15) v = std::round(v * 1000) / 1000;
  if (v == 0 || !std::isfinite(v)) v = 0;  // negative zero too; the decoder lets no infinity in
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string RenderInbox(const Inbox& inbox, const base::Time& now) {
  Out o;
  o.line(0, "-- Written by the Quorvane companion. Do not edit:");
  o.line(0, "-- this file is replaced every ten minutes.");
  o.line(0, "QuorvaneInbox = {");
  o.field(1, "format", "2");
  o.text(1, "generated_at", base::Time::FromUnix(now.Unix()).RFC3339());
  o.open(1, "accepts");
  o.line(2, "\"raid_answer\",");
  o.close(1);
  o.open(1, "messages");
  for (const Message& m : inbox.Messages) renderMessage(o, m);
  o.close(1);
  o.line(0, "}");
  return o.take();
}

}  // namespace qv::addon
