// Parsing of single-dash flags; see flags.h for the accepted forms.
#include "companion/internal/flags/flags.h"

#include <algorithm>
#include <ostream>

#include "base/format.h"

namespace qv::flags {

const base::Error ErrHelp = base::Error::New("flag: help requested");

FlagSet::FlagSet(std::string name, std::ostream* out) : name_(std::move(name)), out_(out) {}

bool* FlagSet::Bool(std::string_view name, bool value, std::string_view usage) {
  // A deque that grows only at its end keeps its elements in place, so the address returned below
  // survives later registrations. With a duplicate name, `find` would stop at the first flag and
  // the second pointer would never change.
  Flag& f = flags_.emplace_back();
  f.name = name;
  f.usage = usage;
  f.isBool = true;
  f.boolValue = value;
  f.defValue = value ? "true" : "false";
  return &f.boolValue;
}

std::string* FlagSet::String(std::string_view name, std::string_view value,
                             std::string_view usage) {
  Flag& f = flags_.emplace_back();
  f.name = name;
  f.usage = usage;
  f.textValue = value;
  f.defValue = value;
  return &f.textValue;
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Hands the same error back, so `Parse` can print and leave in one return statement.
base::Error FlagSet::fail(base::Error err) const {
  *out_ << err.Message() << "\n";
  PrintUsage();
  return err;
}

// Values are stored as each flag is read, so a failure leaves the earlier flags set and `rest_`
// empty. A second call clears `rest_` but keeps flag values from the first.
base::Error FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); i++) {
    std::string_view arg = args[i];
    // A lone "-" or an empty argument is too short to be a flag; it ends the flags and stays in
    // `rest_`.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the flags
      i++;
      break;
    }
    std::string_view name = arg.substr(dashes);
    // With at most two dashes removed, "---x" leaves "-x" and "-=v" leaves "=v"; both are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(base::Errorf("bad flag syntax: %s", arg));
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first '=' splits, so "-eject=a=b" gives the value "a=b". The value must be cut out
    // before `name` is shortened.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") {
        PrintUsage();
        return ErrHelp;
      }
      return fail(base::Errorf("flag provided but not defined: -%s", name));
    }
    // A switch never takes the next argument: "-debug false" sets it to true, and "false" then
    // ends the flags.
    if (f->isBool) {
      if (!hasValue || value == "true" || value == "1" || value == "t" || value == "T" ||
          value == "TRUE" || value == "True") {
        f->boolValue = true;
      } else if (value == "false" || value == "0" || value == "f" || value == "F" ||
                 value == "FALSE" || value == "False") {
        f->boolValue = false;
      } else {
        return fail(base::Errorf("invalid boolean value %q for -%s: parse error", value, name));
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail(base::Errorf("flag needs an argument: -%s", name));
      // Moving `i` here makes the loop skip the value, which is taken even when it starts with a
      // dash.
      value = args[++i];
    }
    f->textValue = value;
  }
  // `i` is the first argument not consumed; when all were, it equals the size and the rest is
  // empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

void FlagSet::PrintUsage() const {
  *out_ << "Usage of " << name_ << ":\n";
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorting pointers leaves `flags_` in registration order and its addresses unchanged.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    *out_ << "  -" << f->name;
    if (!f->isBool) *out_ << " string";
    *out_ << "\n    \t" << f->usage;
    if (f->isBool ? f->boolValue : !f->defValue.empty()) {
      if (f->isBool) {
        *out_ << " (default true)";
      } else {
        *out_ << " (default \"" << f->defValue << "\")";
      }
    }
    *out_ << "\n";
  }
}

}  // namespace qv::flags
