#include "bridge/transport.hpp"

#include <algorithm>
#include <charconv>

#include "support/ascii.hpp"
#include "support/url.hpp"

namespace kestrova {

namespace {

bool is_token_char(char c) {
  return c > 32 && c < 127 &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// "type/subtype" followed by optional "; name=value" parameters, as RFC 7231 writes them.
bool is_media_type(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::string_view rest = trim(text);
  auto semi = rest.find(';');
  std::string_view essence = trim(rest.substr(0, semi));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return false;
  if (!std::all_of(essence.begin(), essence.begin() + static_cast<std::ptrdiff_t>(slash),
                   is_token_char) ||
      !std::all_of(essence.begin() + static_cast<std::ptrdiff_t>(slash) + 1, essence.end(),
                   is_token_char))
    return false;
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view parameter = trim(rest.substr(0, semi));
    auto eq = parameter.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = parameter.substr(0, eq);
    std::string_view value = parameter.substr(eq + 1);
    if (!std::all_of(name.begin(), name.end(), is_token_char) || value.empty()) return false;
    if (value.front() == '"') {
      if (value.size() < 2 || value.back() != '"') return false;
    } else if (!std::all_of(value.begin(), value.end(), is_token_char)) {
      return false;
    }
  }
  return true;
}

// The media type compared as a whole: essence lower-cased, parameters kept as sent.
std::string normalised_media_type(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  auto semi = text.find(';');
  if (semi == std::string_view::npos) return ascii_lowercase(text);
  return ascii_lowercase(text.substr(0, semi)) + std::string(text.substr(semi));
}

}  // namespace

std::optional<std::string_view> SchemeResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equal_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

bool is_valid_header_string(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

void add_cors_headers(SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "Webhost-Response");
}

std::optional<SchemeResponse> answer_non_post(std::string_view method) {
  if (method == "POST") return std::nullopt;
  SchemeResponse response;
  if (method == "OPTIONS") {
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
  } else {
    response.status = 405;
    response.headers.emplace_back("Content-Type", "text/plain");
    std::string_view text = "only POST and OPTIONS are allowed";
    response.body.assign(text.begin(), text.end());
  }
  add_cors_headers(response);
  return response;
}

SchemeResponse scheme_failure(std::string_view message) {
  SchemeResponse response;
  response.status = 500;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body.assign(message.begin(), message.end());
  add_cors_headers(response);
  return response;
}

Result<nlohmann::json> parse_json_bounded(std::string_view text) {
  // One pass builds the value; nesting deeper than the bound is refused as it is entered,
  // before anything below it is made.
  struct BoundedBuilder : nlohmann::json_sax<nlohmann::json> {
    using json = nlohmann::json;
    json root;
    std::vector<json*> open;      // the arrays and objects being filled, innermost last
    json* member_slot = nullptr;  // an object's member whose key was just read
    std::size_t too_deep = 0;
    std::string message;

    json* place(json value) {
      if (open.empty()) {
        root = std::move(value);
        return &root;
      }
      json& container = *open.back();
      if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
      }
      *member_slot = std::move(value);
      return member_slot;
    }
    bool enter(json empty) {
      if (open.size() + 1 > kMaxJsonDepth) {
        too_deep = open.size() + 1;
        return false;
      }
      open.push_back(place(std::move(empty)));
      return true;
    }
    bool null() override { return place(nullptr), true; }
    bool boolean(bool v) override { return place(v), true; }
    bool number_integer(number_integer_t v) override { return place(v), true; }
    bool number_unsigned(number_unsigned_t v) override { return place(v), true; }
    bool number_float(number_float_t v, const string_t&) override { return place(v), true; }
    bool string(string_t& v) override { return place(std::move(v)), true; }
    bool binary(binary_t& v) override { return place(json::binary(std::move(v))), true; }
    bool start_object(std::size_t) override { return enter(json::object()); }
    bool key(string_t& name) override {
      // A repeated key: the last value stands.
      member_slot = &(*open.back())[std::move(name)];
      return true;
    }
    bool end_object() override { return open.pop_back(), true; }
    bool start_array(std::size_t) override { return enter(json::array()); }
    bool end_array() override { return open.pop_back(), true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
      message = e.what();
      return false;
    }
  } builder;
  nlohmann::json::sax_parse(text, &builder);
  if (builder.too_deep)
    return fail("JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!builder.message.empty()) return fail(builder.message);
  return std::move(builder.root);
}

Result<ParsedHead> parse_scheme_head(SchemeRequest request) {
  ParsedHead head;
  BridgeRequest& call = head.call;
  // The command: the path without one leading "/", percent-decoded.
  std::string_view path = request.uri;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path = path.substr(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with('/')) path.remove_prefix(1);
  call.command = utf8_lossy(percent_decode(path));

  head.content_type = "application/octet-stream";
  std::string sent_type;
  if (auto header = request.headers.get("Content-Type");
      header && is_valid_header_string(*header)) {
    if (!is_media_type(*header)) return fail("unknown content type");
    head.content_type = normalised_media_type(*header);
    sent_type = std::string(*header);
  }

  auto invoke_key = request.headers.get("Webhost-Invoke-Key");
  if (!invoke_key) return fail("missing Webhost-Invoke-Key header");
  if (!is_valid_header_string(*invoke_key))
    return fail("Webhost invoke key header value must be a string");
  call.invoke_key = std::string(*invoke_key);

  auto origin = request.headers.get("Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_valid_header_string(*origin)) return fail("Origin header value must be a string");
  auto page_url = parse_url(*origin);
  if (!page_url) return fail("Origin header is not a valid URL");
  call.page_url = std::move(*page_url);

  struct IdHeader {
    const char* name;
    const char* missing;
    const char* not_string;
    const char* not_number;
    CallbackId* out;
  } ids[] = {{"Webhost-Callback", "missing Webhost-Callback header",
              "Webhost callback header value must be a string",
              "Webhost callback header value must be a numeric string", &call.callback},
             {"Webhost-Error", "missing Webhost-Error header",
              "Webhost error header value must be a string",
              "Webhost error header value must be a numeric string", &call.error}};
  for (const auto& id : ids) {
    auto value = request.headers.get(id.name);
    if (!value) return fail(id.missing);
    if (!is_valid_header_string(*value)) return fail(id.not_string);
    auto number = parse_decimal_u32(*value);
    if (!number) return fail(id.not_number);
    *id.out = *number;
  }

  if (head.content_type != "application/octet-stream" && head.content_type != "application/json")
    return fail("content type " + sent_type + " is not implemented");
  call.body = head.content_type == "application/json" ? BridgeBody(nlohmann::json::object())
                                                      : BridgeBody(RawBytes{});
  call.headers = std::move(request.headers);
  return head;
}

Result<void> parse_scheme_body(ParsedHead& head, const RawBytes& body) {
  if (head.content_type == "application/octet-stream") {
    head.call.body = body;
    return {};
  }
  if (body.empty()) {
    head.call.body = nlohmann::json::object();
    return {};
  }
  auto json =
      parse_json_bounded(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!json) return unexpected(json.error());
  head.call.body = std::move(*json);
  return {};
}

Result<BridgeRequest> parse_scheme_request(SchemeRequest request) {
  RawBytes body = std::move(request.body);
  auto head = parse_scheme_head(std::move(request));
  if (!head) return unexpected(head.error());
  if (auto parsed = parse_scheme_body(*head, body); !parsed) return unexpected(parsed.error());
  return std::move(head->call);
}

SchemeResponse scheme_answer(BridgeResponse response) {
  SchemeResponse out;
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, JsonAnswer>) {
          out.headers.emplace_back("Content-Type", "application/json");
          out.headers.emplace_back("Webhost-Response", "ok");
          out.body.assign(r.json.begin(), r.json.end());
        } else if constexpr (std::is_same_v<R, RawAnswer>) {
          out.headers.emplace_back("Content-Type", "application/octet-stream");
          out.headers.emplace_back("Webhost-Response", "ok");
          out.body = std::move(r.bytes);
        } else {
          std::string text = r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          out.headers.emplace_back("Content-Type", "application/json");
          out.headers.emplace_back("Webhost-Response", "error");
          out.body.assign(text.begin(), text.end());
        }
      },
      response);
  add_cors_headers(out);
  return out;
}

namespace {

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

Result<CallbackId> callback_member(const nlohmann::json& doc, const char* name) {
  if (!doc.contains(name)) return fail(std::string("missing field `") + name + "`");
  const auto& v = doc[name];
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
    return fail(std::string("invalid type for `") + name + "`: expected u32");
  return static_cast<CallbackId>(v.get<std::uint64_t>());
}

}  // namespace

Result<RawBytes> read_bounded_body(const ReadChunk& read, std::size_t ceiling) {
  RawBytes body;
  std::uint8_t chunk[16384];
  while (true) {
    const std::ptrdiff_t n = read(chunk);
    if (n == 0) return body;
    if (n < 0) return fail("request body could not be read");
    body.insert(body.end(), chunk, chunk + n);
    if (body.size() > ceiling)
      return fail("request body larger than " + std::to_string(ceiling) + " bytes");
  }
}

expected<PostedMessage, PostedMessageError> parse_posted_message(std::string_view text) {
  if (text.size() > kMaxRequestBody) {
    return unexpected(PostedMessageError{
        "posted message larger than " + std::to_string(kMaxRequestBody) + " bytes", {}});
  }
  auto doc = parse_json_bounded(text);
  if (!doc) return unexpected(PostedMessageError{doc.error().message, {}});
  auto failed = [](std::string message) {
    return unexpected(PostedMessageError{std::move(message), {}});
  };
  if (!doc->is_object()) return failed("invalid type: expected a message object");
  PostedMessage message;
  if (!doc->contains("cmd")) return failed("missing field `cmd`");
  if (!(*doc)["cmd"].is_string()) return failed("invalid type for `cmd`: expected a string");
  message.cmd = (*doc)["cmd"].get<std::string>();
  auto callback = callback_member(*doc, "callback");
  if (!callback) return failed(callback.error().message);
  auto error = callback_member(*doc, "error");
  if (!error) return failed(error.error().message);
  message.callback = *callback;
  message.error = *error;
  if (!doc->contains("__WEBHOST_INVOKE_KEY__"))
    return failed("missing field `__WEBHOST_INVOKE_KEY__`");
  if (!(*doc)["__WEBHOST_INVOKE_KEY__"].is_string())
    return failed("invalid type for `__WEBHOST_INVOKE_KEY__`: expected a string");
  message.invoke_key = (*doc)["__WEBHOST_INVOKE_KEY__"].get<std::string>();
  // From here on the call is known: a failure settles it instead of leaving it hanging.
  auto settle = [&](std::string text) {
    return unexpected(PostedMessageError{
        std::move(text), PostedMessageError::KnownCall{message.error, message.invoke_key}});
  };
  if (!doc->contains("payload")) return settle("missing field `payload`");
  message.payload = std::move((*doc)["payload"]);
  if (doc->contains("options") && !(*doc)["options"].is_null()) {
    const auto& options = (*doc)["options"];
    if (!options.is_object()) return settle("invalid type for `options`: expected an object");
    if (options.contains("headers") && !options["headers"].is_null()) {
      const auto& headers = options["headers"];
      if (!headers.is_object()) return settle("invalid type for `headers`: expected a map");
      for (const auto& [name, value] : headers.items()) {
        std::string v = value.is_string() ? value.get<std::string>() : value.dump();
        if (!value.is_string() || !is_header_name(name) || !is_header_value(v))
          return settle("invalid header `" + name + "` `" + v + "`");
        message.headers.append(name, v);
      }
    }
    if (options.contains("customProtocolIpcBlocked")) {
      if (!options["customProtocolIpcBlocked"].is_boolean())
        return settle("invalid type for `customProtocolIpcBlocked`: expected a boolean");
      message.custom_protocol_ipc_blocked = options["customProtocolIpcBlocked"].get<bool>();
    }
  }
  return message;
}

}  // namespace kestrova
