/*
 * Reads a command's arguments out of a call's JSON body. Arguments::lookup finds the value under a
 * key. read and read_optional then run one of the decode_* functions on it and wrap any decoder
 * message with the key and command through invalid(). describe shows the offending value inside
 * those messages.
 */
#include "bridge/arguments.hpp"

#include "bridge/answers.hpp"
#include "support/json_text.hpp"

namespace kestrova {

namespace {
// Names the JSON type for a message and includes the value itself for scalars, so 300 shows as
// integer `300` and "a" as string "a".
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string:
      return "string " + json_text(v);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + json_text(v) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + json_text(v) + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}
}  // namespace

// Unsigned values up to 0xFFFFFFFF pass. Signed values pass only when they are not negative and in
// range.
Result<std::uint32_t> decode_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // is_number_integer is also true for unsigned values, so this branch is limited to values stored
  // as signed.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  // An integer out of range, such as -1 or 4294967296, is an "invalid value". Every non-integer,
  // floats included, is an "invalid type".
  if (v.is_number_integer()) return fail("invalid value: " + describe(v) + ", expected u32");
  return fail("invalid type: " + describe(v) + ", expected u32");
}

Result<std::string> decode_string(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail("invalid type: " + describe(v) + ", expected a string");
}

Result<bool> decode_bool(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail("invalid type: " + describe(v) + ", expected a boolean");
}

Result<double> decode_f64(const nlohmann::json& v) {
  // Integers are accepted here too and converted to double.
  if (v.is_number()) return v.get<double>();
  return fail("invalid type: " + describe(v) + ", expected f64");
}

Result<std::vector<std::uint8_t>> decode_bytes(const nlohmann::json& v) {
  if (!v.is_array()) return fail("invalid type: " + describe(v) + ", expected a sequence of bytes");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    // Each element must be an integer from 0 to 255. The range test uses the unsigned or the
    // signed reading, depending on how the element is stored.
    if (!element.is_number_integer() ||
        (element.is_number_unsigned()
             ? element.get<std::uint64_t>() > 255
             : element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255))
      return fail("invalid value: " + describe(element) + ", expected u8");
    // The element is already known to be in 0..255, so the signed read is exact even for unsigned
    // elements.
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

Result<CallbackId> decode_channel(const nlohmann::json& v) {
  // A non-string value goes to the channel parser as its JSON text, so its message shows what was
  // sent.
  return PageChannel::parse(v.is_string() ? v.get<std::string>() : json_text(v));
}

Error Arguments::invalid(std::string_view key, std::string_view message) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call_.command +
               "`: " + std::string(message)};
}

Result<const nlohmann::json*> Arguments::lookup(std::string_view key, bool required) const {
  // A bytes payload has no keys, so every lookup fails on it.
  const auto* body = std::get_if<nlohmann::json>(&call_.request.body);
  if (!body)
    return fail("command " + call_.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  // A body that is not an object has no keys: each key reads as absent.
  auto it = body->is_object() ? body->find(key) : body->end();
  if (it == body->end()) {
    if (required)
      return fail("command " + call_.command + " missing required key " + std::string(key));
    return nullptr;
  }
  // A null counts as absent only where the value may be left out.
  if (!required && it->is_null()) return nullptr;
  return &*it;
}

Result<const nlohmann::json*> Arguments::value(std::string_view key) const {
  return lookup(key, true);
}

Result<const nlohmann::json*> Arguments::optional_value(std::string_view key) const {
  return lookup(key, false);
}

template <typename T>
Result<T> Arguments::read(std::string_view key, Decoder<T> decode) const {
  auto v = lookup(key, true);
  // Lookup failures pass through as they are and are not wrapped with invalid().
  if (!v) return unexpected(v.error());
  auto decoded = decode(**v);
  // A decoder message is wrapped, for example as "invalid args `id` for command `x`: invalid type:
  // map, expected u32".
  if (!decoded) return unexpected(invalid(key, decoded.error().message));
  return decoded;
}

template <typename T>
Result<std::optional<T>> Arguments::read_optional(std::string_view key, Decoder<T> decode) const {
  auto v = lookup(key, false);
  if (!v) return unexpected(v.error());
  // An absent or null value gives an empty optional without running the decoder.
  if (!*v) return std::optional<T>{};
  auto decoded = decode(**v);
  if (!decoded) return unexpected(invalid(key, decoded.error().message));
  return std::optional<T>(std::move(*decoded));
}

Result<std::string> Arguments::string(std::string_view key) const {
  return read(key, decode_string);
}
Result<std::uint32_t> Arguments::u32(std::string_view key) const {
  return read(key, decode_u32);
}
Result<bool> Arguments::boolean(std::string_view key) const {
  return read(key, decode_bool);
}
Result<double> Arguments::number(std::string_view key) const {
  return read(key, decode_f64);
}
Result<std::vector<std::uint8_t>> Arguments::bytes(std::string_view key) const {
  return read(key, decode_bytes);
}
Result<CallbackId> Arguments::channel(std::string_view key) const {
  return read(key, decode_channel);
}
Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  return read_optional(key, decode_string);
}
Result<std::optional<std::uint32_t>> Arguments::optional_u32(std::string_view key) const {
  return read_optional(key, decode_u32);
}

}  // namespace kestrova
