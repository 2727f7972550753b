// Single-dash command-line flags, parsed the way the program's users and
// scripts expect of it.
//
//   flags::FlagSet set("quorvane-companion", &out);
//   bool* headless = set.Bool("headless", false, "run without a tray icon or a window");
//   std::string* eject = set.String("eject", "", "the disk image volume to eject");
//   if (base::Error err = set.Parse(args)) return err;   // usage already printed
//
// Rules: a flag is "-name" or "--name"; a switch may be "-name=true" or
// "-name=false"; a text flag takes "-name=value" or the next argument.
// Parsing stops at the first argument that is not a flag, or after a lone
// "--"; `Args` gives what was left. "-h" and "-help", unless defined,
// print the usage and fail with ErrHelp. Any other error (an undefined
// flag, a missing or bad value) prints its message and the usage on the
// set's output and is returned; the parser never ends the process.
//
// May use: base.
#pragma once

#include <deque>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::flags {

// "flag: help requested".
extern const base::Error ErrHelp;

class FlagSet {
 public:
  // `out` receives the usage and messages; it must outlive the set.
  FlagSet(std::string name, std::ostream* out);

  // Registers a flag; the returned pointer stays valid for the set's life.
  // REQUIRES: the name is not registered yet.
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);

  base::Error Parse(const std::vector<std::string>& args);

  // The arguments after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // Writes "Usage of <name>:" and every flag, sorted by name.
  void PrintUsage() const;

 private:
  struct Flag {
    std::string name, usage, defValue;
    bool isBool = false;
    bool boolValue = false;
    std::string textValue;
  };
  Flag* find(std::string_view name);
  base::Error fail(base::Error err) const;

  std::string name_;
  std::ostream* out_;
  std::deque<Flag> flags_;  // stable addresses
  std::vector<std::string> rest_;
};

}  // namespace qv::flags
