// Text formatting in the style our messages are written in.
//
//   base::Sprintf("chunk at %d, stream ends at %d", 10, 4)
//   base::Sprintf("timestamp %q has no date and time", text)
//   base::Errorf("read %s: %w", path, err)   // err stays the cause
//
// Verbs: %s text, %d decimal (a width such as %020d or %3d pads: with
// zeros after a 0 flag, else with spaces), %x and %X hexadecimal (of an
// integer, or of a text's bytes), %t true or false, %v a value in its
// default form (lists as "[10 12]", floats in the shortest 'g' form,
// durations as "1m30s"), %q a text in double quotes with backslash escapes,
// %w an error's text, attaching the error as the cause (Errorf only), and
// %% a percent sign. A verb without a matching argument writes
// "%!v(MISSING)"; a verb that does not fit its argument writes the value's
// default form.
//
// May use: no other component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace qv::base {

// One argument of Sprintf; made implicitly from the supported types.
class FormatArg {
 public:
  enum class Kind { kBool, kInt, kUint, kDouble, kText, kError, kDuration, kList };

  FormatArg(bool v) : kind_(Kind::kBool), int_(v ? 1 : 0) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) FormatArg(T v)
      : kind_(Kind::kInt), int_(static_cast<int64_t>(v)) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
      FormatArg(T v)
      : kind_(Kind::kUint), uint_(static_cast<uint64_t>(v)) {}
  FormatArg(double v) : kind_(Kind::kDouble), double_(v) {}
  FormatArg(float v) : kind_(Kind::kDouble), double_(v) {}
  FormatArg(const char* v) : kind_(Kind::kText), text_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const Error& v) : kind_(Kind::kError), error_(&v) {}
  FormatArg(Duration v) : kind_(Kind::kDuration), int_(v.count()) {}
  FormatArg(const std::vector<int64_t>& v);
  FormatArg(const std::vector<int>& v);
  FormatArg(const std::vector<std::string>& v);

  Kind kind() const { return kind_; }

 private:
  friend std::string formatArgs(std::string_view, const FormatArg*, size_t, std::vector<Error>*);
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0;
  std::string_view text_;
  const Error* error_ = nullptr;
  std::string list_;  // a list's %v text, rendered at construction
};

// Formats `args` by `format`; %w errors are appended to `wrapped` when it
// is not null.
std::string formatArgs(std::string_view format, const FormatArg* args, size_t count,
                       std::vector<Error>* wrapped);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(false)};
  return formatArgs(format, list, sizeof...(A), nullptr);
}

// An error with the formatted text; every error formatted by %w becomes a
// cause, so `Is` and `As` see through it.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(false)};
  std::vector<Error> causes;
  std::string text = formatArgs(format, list, sizeof...(A), &causes);
  if (causes.empty()) return Error::New(std::move(text));
  if (causes.size() == 1) return Error::Wrap(std::move(text), causes.front());
  return Error::Wrap(std::move(text), Error::Join(std::move(causes)));
}

// A text in double quotes: quotes and backslashes escaped, \a \b \f \n \r
// \t \v for those controls, \xNN for other control and invalid bytes,
// \u00NN for C1 controls; other valid UTF-8 is kept.
std::string Quote(std::string_view text);

// A float as %v writes it: the shortest digits, in exponent form when the
// exponent is below -4 or at least 6 ("0.5", "123456", "1e+06", "1.5e-07").
std::string FormatFloatG(double v);

}  // namespace qv::base
