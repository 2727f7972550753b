// Errors as returned values.
//
// An `Error` is a cheap, shared handle: empty means "no error". Each layer
// wraps the cause with a lower-case phrase of what it was doing, and the
// cause stays reachable, so callers can test fixed error values by identity
// and typed errors by their payload through any depth of wrapping:
//
//   const base::Error ErrEmpty = base::Error::New("queue: empty");
//   base::Error err = base::Errorf("drain: %w", ErrEmpty);   // see format.h
//   if (err.Is(ErrEmpty)) ...                               // true
//
// Typed errors carry a payload of any copyable type:
//
//   base::Error err = base::Error::Typed(ApiStatus{404}, "api: 404 not found");
//   if (const ApiStatus* s = err.As<ApiStatus>()) ...
//
// May use: no other component.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace qv::base {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A new error with a fixed message and no cause. Fixed error values are
  // made once and compared by identity with `Is`.
  static Error New(std::string message);

  // An error whose text is `message` (which already holds the cause's text
  // where the caller wants it) and whose cause is `cause`.
  static Error Wrap(std::string message, Error cause);

  // A typed error: `As<T>()` finds the payload through wrapping.
  template <class T>
  static Error Typed(T payload, std::string message, Error cause = Error()) {
    auto node = std::make_shared<Node>();
    node->message = std::move(message);
    if (cause) node->causes.push_back(std::move(cause));
    node->payload = std::make_shared<const T>(std::move(payload));
    node->payloadType = &typeid(T);
    return Error(std::move(node));
  }

  // Several errors as one: the text is their texts, one per line; each
  // stays testable with `Is` and `As`. Empty errors are skipped; no errors
  // at all give no error, a single one gives that error itself.
  static Error Join(std::vector<Error> errors);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The error's whole text; empty for no error.
  const std::string& Message() const;

  // Whether this error, or any error it wraps or joins, is `target`
  // (the same value, by identity). An empty target matches nothing.
  bool Is(const Error& target) const;

  // The payload of the first typed error of type T in the chain, or null.
  // The pointer stays valid while this error (or a copy) lives.
  template <class T>
  const T* As() const {
    const void* p = find(typeid(T));
    return static_cast<const T*>(p);
  }

  // The direct causes (one for a wrapped error, several for a join).
  std::vector<Error> Causes() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const std::type_info* payloadType = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const void* find(const std::type_info& type) const;

  std::shared_ptr<const Node> node_;
};

// A value or an error: std::expected under a name the compiler won't let
// a caller drop (write `(void)f()` where dropping is meant).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace qv::base
