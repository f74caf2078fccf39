#pragma once

#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <type_traits>
#include <variant>
#endif

namespace kestrova {

// An error carried back to whoever asked, as a value. The text is what the caller shows or
// forwards; nothing in this program throws across a thread or a C callback.
struct Error {
  std::string message;
};

#if defined(__cpp_lib_expected)
using std::expected;
using std::unexpected;
#else
// Where the standard library has no std::expected yet (clang 14 over libstdc++ 12, used for
// the fuzz targets): the part of it this program uses, with the same names and meaning.
template <typename E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};
template <typename E>
unexpected(E) -> unexpected<E>;

// clang-format 14 cannot lay out requires-clauses.
// clang-format off
template <typename T, typename E>
class expected {
 public:
  expected()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, expected>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)
  expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  expected(const unexpected<G>& e) : state_(std::in_place_index<1>, e.error()) {}
  template <typename G>
  expected(unexpected<G>&& e) : state_(std::in_place_index<1>, std::move(e).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  template <typename U>
  T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }
  const E& error() const& { return std::get<1>(state_); }
  E& error() & { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};
// clang-format on

template <typename E>
class expected<void, E> {
 public:
  expected() = default;
  template <typename G>
  expected(const unexpected<G>& e) : error_(e.error()), failed_(true) {}
  template <typename G>
  expected(unexpected<G>&& e) : error_(std::move(e).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};
#endif

template <typename T>
using Result = expected<T, Error>;

inline unexpected<Error> fail(std::string message) {
  return unexpected<Error>(Error{std::move(message)});
}

}  // namespace kestrova
