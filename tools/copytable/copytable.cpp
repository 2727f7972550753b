// Source grammar (one entry a line):
//   line    = key ws "=" ws value
//   value   = text | "plural" ws name ws text ws text
//   text    = '"' { char | '\"' | '\\' } '"'
//   key     = lower-case letter { letter | digit }
//   name    = letter { letter | digit }
#include "tools/copytable/copytable.h"

#include <set>

#include "base/format.h"
#include "base/url.h"

namespace qv::copytable {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipSpace(std::string_view* in) {
  while (!in->empty() && (in->front() == ' ' || in->front() == '\t')) in->remove_prefix(1);
}

bool parseName(std::string_view* in, std::string* out) {
  size_t n = 0;
  if (in->empty() || !isLetter(in->front())) return false;
  while (n < in->size() && (isLetter((*in)[n]) || isDigit((*in)[n]))) n++;
  *out = std::string(in->substr(0, n));
  in->remove_prefix(n);
  return true;
}

// Reads one quoted text; false when it is missing or unclosed.
bool parseText(std::string_view* in, std::string* out) {
  if (in->empty() || in->front() != '"') return false;
  out->clear();
  size_t i = 1;
  while (i < in->size()) {
    char c = (*in)[i];
    if (c == '"') {
      in->remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= in->size()) return false;
      char e = (*in)[i + 1];
      if (e != '"' && e != '\\') return false;
      out->push_back(e);
      i += 2;
      continue;
    }
    out->push_back(c);
    i++;
  }
  return false;
}

// Every "{" opens a marker whose name must be well formed and closed.
bool placeholdersValid(std::string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '{') continue;
    size_t j = i + 1;
    if (j >= text.size() || !isLetter(text[j])) return false;
    while (j < text.size() && (isLetter(text[j]) || isDigit(text[j]))) j++;
    if (j >= text.size() || text[j] != '}') return false;
    i = j;
  }
  return true;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Decodes one UTF-8 sequence at text[*i]; invalid bytes come back as U+FFFD.
uint32_t nextCodePoint(std::string_view text, size_t* i) {
  unsigned char c = static_cast<unsigned char>(text[*i]);
  if (c < 0x80) {
    (*i)++;
    return c;
  }
  int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0 || *i + extra >= text.size()) {
    (*i)++;
    return 0xFFFD;
  }
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; k++) {
    unsigned char d = static_cast<unsigned char>(text[*i + k]);
    if ((d & 0xC0) != 0x80) {
      (*i)++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  *i += extra + 1;
  return cp;
}

// A JavaScript string literal in double quotes holding only ASCII, so the
// page reads the same text whatever charset the file is served with.
std::string jsString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = nextCodePoint(text, &i);
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x20 && cp < 0x7F && cp != '<' && cp != '>' && cp != '&') {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      out += base::Sprintf("\\u%04x", static_cast<int>(cp));
    } else {
      uint32_t v = cp - 0x10000;
      out += base::Sprintf("\\u%04x\\u%04x", static_cast<int>(0xD800 + (v >> 10)),
                           static_cast<int>(0xDC00 + (v & 0x3FF)));
    }
  }
  out.push_back('"');
  return out;
}

// A C++ string literal; bytes outside printable ASCII as three-digit octal
// escapes, which never run into the next character.
std::string cppString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + (c >> 6)));
      out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (c & 7)));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

base::Result<std::string> SiteHost(std::string_view siteBaseURL) {
  auto u = base::ParseURL(siteBaseURL);
  if (!u) return std::unexpected(base::Errorf("site base URL: %w", u.error()));
  std::string host = u->Hostname();
  if (host.empty()) {
    return std::unexpected(base::Errorf("site base URL %q has no host", siteBaseURL));
  }
  return host;
}

base::Result<std::vector<Entry>> Parse(std::string_view source, std::string_view siteHost) {
  std::vector<Entry> table;
  std::set<std::string, std::less<>> seen;
  int lineNo = 0;
  while (!source.empty()) {
    lineNo++;
    size_t nl = source.find('\n');
    std::string_view line = source.substr(0, nl);
    source.remove_prefix(nl == std::string_view::npos ? source.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    skipSpace(&line);
    if (line.empty() || line.front() == '#') continue;

    auto fail = [&](std::string_view what) {
      return std::unexpected(base::Errorf("line %d: %s", lineNo, what));
    };
    Entry e;
    if (line.front() < 'a' || line.front() > 'z' || !parseName(&line, &e.key)) {
      return fail("a key must be a lower-camel-case word");
    }
    skipSpace(&line);
    if (line.empty() || line.front() != '=')
      return fail(base::Sprintf("key %q has no \"=\"", e.key));
    line.remove_prefix(1);
    skipSpace(&line);
    if (line.starts_with("plural")) {
      line.remove_prefix(6);
      skipSpace(&line);
      if (!parseName(&line, &e.count)) return fail("a plural form needs its placeholder name");
      skipSpace(&line);
      if (!parseText(&line, &e.one)) return fail("a plural form needs its text for one");
      skipSpace(&line);
      if (!parseText(&line, &e.other)) return fail("a plural form needs its text for other");
    } else if (!parseText(&line, &e.text)) {
      return fail(base::Sprintf("the text of %q is missing or unclosed", e.key));
    }
    skipSpace(&line);
    if (!line.empty()) return fail(base::Sprintf("unexpected %q after the text", line));
    for (std::string* t : {&e.text, &e.one, &e.other}) {
      *t = replaceAll(std::move(*t), "@SITE_HOST@", siteHost);
      if (!placeholdersValid(*t))
        return fail(base::Sprintf("a placeholder of %q is malformed", e.key));
    }
    if (!seen.insert(e.key).second) return fail(base::Sprintf("key %q is repeated", e.key));
    table.push_back(std::move(e));
  }
  return table;
}

std::string PageScript(const std::vector<Entry>& table, std::string_view sourceName) {
  std::string out =
      base::Sprintf("// Generated from %s by qv-copytable; do not edit.\n", sourceName);
  out += "'use strict';\n";
  out += "const COPY_TEXT = Object.freeze({\n";
  for (const Entry& e : table) {
    out += "  " + e.key + ": ";
    if (e.Plural()) {
      out += "Object.freeze({ count: " + jsString(e.count) + ", one: " + jsString(e.one) +
             ", other: " + jsString(e.other) + " })";
    } else {
      out += jsString(e.text);
    }
    out += ",\n";
  }
  out += "});\n";
  out += "if (typeof module !== 'undefined' && module.exports) {\n";
  out += "  module.exports = COPY_TEXT;\n";
  out += "}\n";
  return out;
}

std::string ProgramTexts(const std::vector<Entry>& table, std::string_view sourceName) {
  std::string out =
      base::Sprintf("// Generated from %s by qv-copytable; do not edit.\n", sourceName);
  out += "#include \"companion/ui/copytext_entries.h\"\n\n";
  out += "namespace qv::copytext::internal {\n\n";
  out += "const Entry kEntries[] = {\n";
  for (const Entry& e : table) {
    out += "    {" + cppString(e.key) + ", " + cppString(e.text) + ", " + cppString(e.count) +
           ", " + cppString(e.one) + ", " + cppString(e.other) + "},\n";
  }
  out += "};\n\n";
  out += base::Sprintf("const size_t kEntryCount = %d;\n\n", table.size());
  out += "}  // namespace qv::copytext::internal\n";
  return out;
}

}  // namespace qv::copytable
