#include "bridge/arguments.hpp"

#include "bridge/answers.hpp"

namespace kestrova {

namespace {
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}
}  // namespace

Result<std::uint32_t> decode_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  if (v.is_number_integer()) return fail("invalid value: " + describe(v) + ", expected u32");
  return fail("invalid type: " + describe(v) + ", expected u32");
}

Result<std::string> decode_string(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail("invalid type: " + describe(v) + ", expected a string");
}

Error Arguments::invalid(std::string_view key, std::string_view message) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call_.command +
               "`: " + std::string(message)};
}

Result<const nlohmann::json*> Arguments::value(std::string_view key) const {
  const auto* body = std::get_if<nlohmann::json>(&call_.request.body);
  if (!body)
    return fail("command " + call_.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  if (!body->is_object() || !body->contains(key))
    return fail("command " + call_.command + " missing required key " + std::string(key));
  return &(*body)[std::string(key)];
}

Result<const nlohmann::json*> Arguments::optional_value(std::string_view key) const {
  const auto* body = std::get_if<nlohmann::json>(&call_.request.body);
  if (!body)
    return fail("command " + call_.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  if (!body->is_object() || !body->contains(key) || (*body)[std::string(key)].is_null())
    return nullptr;
  return &(*body)[std::string(key)];
}

Result<std::string> Arguments::string(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  auto s = decode_string(**v);
  if (!s) return unexpected(invalid(key, s.error().message));
  return s;
}

Result<std::uint32_t> Arguments::u32(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  auto n = decode_u32(**v);
  if (!n) return unexpected(invalid(key, n.error().message));
  return n;
}

Result<bool> Arguments::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  if (!(*v)->is_boolean())
    return unexpected(invalid(key, "invalid type: " + describe(**v) + ", expected a boolean"));
  return (*v)->get<bool>();
}

Result<double> Arguments::number(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  if (!(*v)->is_number())
    return unexpected(invalid(key, "invalid type: " + describe(**v) + ", expected f64"));
  return (*v)->get<double>();
}

Result<std::vector<std::uint8_t>> Arguments::bytes(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  if (!(*v)->is_array())
    return unexpected(
        invalid(key, "invalid type: " + describe(**v) + ", expected a sequence of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve((*v)->size());
  for (const auto& element : **v) {
    if (!element.is_number_integer() ||
        (element.is_number_unsigned()
             ? element.get<std::uint64_t>() > 255
             : element.get<std::int64_t>() < 0 || element.get<std::int64_t>() > 255))
      return unexpected(invalid(key, "invalid value: " + describe(element) + ", expected u8"));
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

Result<CallbackId> Arguments::channel(std::string_view key) const {
  auto v = value(key);
  if (!v) return unexpected(v.error());
  std::string text = (*v)->is_string() ? (*v)->get<std::string>() : (*v)->dump();
  auto id = PageChannel::parse(text);
  if (!id) return unexpected(invalid(key, id.error().message));
  return id;
}

Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  auto v = optional_value(key);
  if (!v) return unexpected(v.error());
  if (!*v) return std::optional<std::string>{};
  auto s = decode_string(**v);
  if (!s) return unexpected(invalid(key, s.error().message));
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  auto v = optional_value(key);
  if (!v) return unexpected(v.error());
  if (!*v) return std::optional<bool>{};
  if (!(*v)->is_boolean())
    return unexpected(invalid(key, "invalid type: " + describe(**v) + ", expected a boolean"));
  return std::optional<bool>((*v)->get<bool>());
}

Result<std::optional<std::uint32_t>> Arguments::optional_u32(std::string_view key) const {
  auto v = optional_value(key);
  if (!v) return unexpected(v.error());
  if (!*v) return std::optional<std::uint32_t>{};
  auto n = decode_u32(**v);
  if (!n) return unexpected(invalid(key, n.error().message));
  return std::optional<std::uint32_t>(*n);
}

}  // namespace kestrova
