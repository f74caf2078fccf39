#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.hpp"
#include "support/result.hpp"

namespace kestrova {

// Reads a command's arguments from the JSON body by their camel-case names, with the bridge's
// argument messages. Every module decodes through these.
class Arguments {
 public:
  explicit Arguments(const ModuleCall& call) : call_(call) {}

  // The value under the key, or the "missing required key" / "bytes payload" failure.
  Result<const nlohmann::json*> value(std::string_view key) const;
  // Absent or null reads as nothing.
  Result<const nlohmann::json*> optional_value(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  // Bytes given as an array of integers 0 to 255.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  // A page channel: "__CHANNEL__:" and a callback id.
  Result<CallbackId> channel(std::string_view key) const;
  // Absent or null reads as nothing; a value of the wrong form is still an error.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;

  // "invalid args `key` for command `command`: message"
  Error invalid(std::string_view key, std::string_view message) const;

 private:
  template <typename T>
  using Decoder = Result<T> (*)(const nlohmann::json&);
  // The body's value under the key (null when absent and `required` is false), or the
  // "missing required key" / "bytes payload" failure.
  Result<const nlohmann::json*> lookup(std::string_view key, bool required) const;
  template <typename T>
  Result<T> read(std::string_view key, Decoder<T> decode) const;
  template <typename T>
  Result<std::optional<T>> read_optional(std::string_view key, Decoder<T> decode) const;

  const ModuleCall& call_;
};

// The decoder's messages for the forms the readers take, one decoder per form.
Result<std::uint32_t> decode_u32(const nlohmann::json& value);
Result<std::string> decode_string(const nlohmann::json& value);
Result<bool> decode_bool(const nlohmann::json& value);
Result<double> decode_f64(const nlohmann::json& value);
Result<std::vector<std::uint8_t>> decode_bytes(const nlohmann::json& value);
Result<CallbackId> decode_channel(const nlohmann::json& value);

// The failure answer for an argument error.
inline BridgeResponse argument_failure(const Error& error) {
  return failure(error.message);
}

}  // namespace kestrova
