// The copy table's source document and the two forms generated from it.
//
//   auto table = copytable::Parse(source, "quorvane.com");
//   std::string js = copytable::PageScript(*table, "companion/ui/copy/copy.txt");
//   std::string cpp = copytable::ProgramTexts(*table, "companion/ui/copy/copy.txt");
//
// The source holds one key a line, in the table's order:
//
//   key = "text"
//   key = plural n "1 fight" "{n} fights"
//
// Texts are double-quoted, with \" and \\ as the only escapes; blank lines
// and lines starting with '#' are skipped. "@SITE_HOST@" in a text becomes
// the site's host. The page form is copy_gen.js (the frozen COPY_TEXT); the
// program form is a C++ source defining the entries that
// companion/ui/copytext.h reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::copytable {

struct Entry {
  std::string key;
  std::string text;   // a text; empty for a plural form
  std::string count;  // a plural form's placeholder name; empty for a text
  std::string one;
  std::string other;
  bool Plural() const { return !count.empty(); }
};

// Reads the source. Fails naming the line: "line %d: ..." for a malformed
// line, a key that is not lower camel case, a repeated key, an unclosed
// text or a placeholder name that is not a letter followed by letters and
// digits.
base::Result<std::vector<Entry>> Parse(std::string_view source, std::string_view siteHost);

// The host of a site base URL ("https://quorvane.com" → "quorvane.com").
// Fails when the URL does not parse or names no host.
base::Result<std::string> SiteHost(std::string_view siteBaseURL);

// copy_gen.js: a generated-file comment, strict mode, the frozen COPY_TEXT
// in table order (every text ASCII-escaped), and the module export.
std::string PageScript(const std::vector<Entry>& table, std::string_view sourceName);

// The program's texts: a C++ source defining qv::copytext::internal::kEntries
// and kEntryCount.
std::string ProgramTexts(const std::vector<Entry>& table, std::string_view sourceName);

}  // namespace qv::copytable
