// The site's inbox answer over any bytes: the document read message by
// message, then rendered as QuorvaneInbox.lua and written. Properties: an
// answer that reads renders a file the Lua reader reads back, with the
// same count of messages, of bounded size; the write touches only the
// inbox file in its folder.
#include "companion/internal/addon/inbox.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "companion/internal/addon/lua.h"
#include "fuzz/files.h"
#include "fuzz/fuzz.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qv::addon::Inbox inbox;
  if (inbox.UnmarshalJSON(bytes)) return 0;
  const std::string lua = qv::addon::RenderInbox(inbox, qv::base::Time::FromUnix(1766000000));
  // Each byte of a text becomes at most four; a message's frame is small.
  qv::fuzz::Check(lua.size() <= 8 * size + 512 * (inbox.Messages.size() + 1),
                  "the inbox is a bounded size");
  auto g = qv::addon::ParseLua(lua);
  qv::fuzz::Check(g.has_value(), "the rendered inbox reads as Lua");
  const qv::addon::Table* root =
      g->find("QuorvaneInbox") == g->end() ? nullptr : g->find("QuorvaneInbox")->second.Table;
  qv::fuzz::Check(root != nullptr && root->Sub("messages") != nullptr &&
                      root->Sub("messages")->Items().size() == inbox.Messages.size(),
                  "the rendered inbox holds every message");

  const fs::path dir = qv::fuzz::FreshDir("inbox");
  const std::string path = (dir / "QuorvaneInbox.lua").string();
  auto wrote = qv::addon::WriteInbox(path, lua);
  qv::fuzz::Check(wrote.has_value(), "the inbox is written");
  const std::vector<std::string> names = qv::fuzz::Names(dir);
  for (const std::string& name : names) {
    qv::fuzz::Check(name == "QuorvaneInbox.lua", "only the inbox is written");
  }
  qv::fuzz::Check(names.size() == 1, "the inbox is there");
  return 0;
}
