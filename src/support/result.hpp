#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kestrova {

// An error carried back to whoever asked, as a value. The text is what the caller shows or
// forwards; nothing in this program throws across a thread or a C callback.
struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace kestrova
