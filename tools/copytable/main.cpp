// qv-copytable SOURCE SITE_BASE_URL OUT_JS OUT_CPP [SOURCE_NAME]
//
// Generates the page's copy_gen.js and the program's texts from the copy
// source. Each output is rewritten only when its content changes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/copytable/copytable.h"

namespace {

// False means the file could not be opened; an empty file gives true and an empty string.
bool readFile(const char* path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

bool writeIfChanged(const char* path, const std::string& content) {
  std::string old;
  // A missing or unreadable old file counts as changed, so a first run creates it. Both sides are
  // compared in binary, byte for byte.
  if (readFile(path, &old) && old == content) return true;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // Flushing first brings out errors on buffered bytes; a failed open also ends here as false.
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: qv-copytable SOURCE SITE_BASE_URL OUT_JS OUT_CPP [SOURCE_NAME]\n");
    return 2;
  }
  std::string source;
  if (!readFile(argv[1], &source)) {
    std::fprintf(stderr, "qv-copytable: cannot read %s\n", argv[1]);
    return 1;
  }
  auto host = qv::copytable::SiteHost(argv[2]);
  if (!host) {
    std::fprintf(stderr, "qv-copytable: %s\n", host.error().Message().c_str());
    return 1;
  }
  // Parsing finishes before either output is opened, so a malformed source leaves both as they
  // were.
  auto table = qv::copytable::Parse(source, *host);
  if (!table) {
    std::fprintf(stderr, "qv-copytable: %s: %s\n", argv[1], table.error().Message().c_str());
    return 1;
  }
  // The name is written into the generated text, so a different spelling of the path alone causes
  // a rewrite.
  std::string name = argc == 6 ? argv[5] : argv[1];
  if (!writeIfChanged(argv[3], qv::copytable::PageScript(*table, name)) ||
      !writeIfChanged(argv[4], qv::copytable::ProgramTexts(*table, name))) {
    std::fprintf(stderr, "qv-copytable: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
