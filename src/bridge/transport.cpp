/*
 * Turns page calls from two routes into BridgeRequest and PostedMessage values, and turns answers
 * into HTTP responses. On the scheme route, answer_non_post settles non-POST methods,
 * read_bounded_body gathers the body under a ceiling, parse_scheme_head checks the URI and
 * headers, and parse_scheme_body builds the body as bytes or JSON. Every response passes through
 * add_cors_headers. On the posted route, read_posted_message_head reads command, ids, key and
 * options with a bracket-matching scan and leaves payload_text pointing into the posted text, so
 * that text must outlive the message until read_posted_payload. JSON trees are built by
 * parse_json_bounded, which stops at too deep nesting or too many values.
 */
#include "bridge/transport.hpp"

#include <algorithm>
#include <charconv>

#include "support/ascii.hpp"
#include "support/http_text.hpp"
#include "support/json_text.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"

namespace kestrova {

namespace {

// "type/subtype" followed by optional "; name=value" parameters, as RFC 7231 writes them.
bool is_media_type(std::string_view text) {
  // Whitespace around the whole and around each part is dropped, so " text/plain ; charset=utf-8 "
  // passes with essence "text/plain" and one parameter "charset=utf-8". Both halves of the essence
  // must be tokens, so "text/" and "/plain" fail.
  std::string_view rest = trim_http_whitespace(text);
  auto semi = rest.find(';');
  std::string_view essence = trim_http_whitespace(rest.substr(0, semi));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_http_token(essence.substr(0, slash)) ||
      !is_http_token(essence.substr(slash + 1)))
    return false;
  // Each pass takes the text after the last ';' seen. A trailing ';' leaves an empty parameter
  // with no '=', which fails.
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view parameter = trim_http_whitespace(rest.substr(0, semi));
    auto eq = parameter.find('=');
    if (eq == std::string_view::npos || !is_http_token(parameter.substr(0, eq))) return false;
    std::string_view value = parameter.substr(eq + 1);
    if (value.empty()) return false;
    // A quoted value is checked only for its opening and closing quote. A lone '"' fails because
    // its front and back are the same character.
    if (value.front() == '"') {
      if (value.size() < 2 || value.back() != '"') return false;
    } else if (!is_http_token(value)) {
      return false;
    }
  }
  return true;
}

// The media type compared as a whole: essence lower-cased, parameters kept as sent.
std::string normalised_media_type(std::string_view text) {
  // Only the text before the first ';' is lower-cased, so "Application/JSON; Charset=UTF-8"
  // becomes "application/json; Charset=UTF-8". Without a ';' the whole trimmed text is
  // lower-cased.
  text = trim_http_whitespace(text);
  auto semi = text.find(';');
  if (semi == std::string_view::npos) return ascii_lowercase(text);
  return ascii_lowercase(text.substr(0, semi)) + std::string(text.substr(semi));
}

}  // namespace

// Names compare case-insensitively and the first match wins, so a later duplicate is never
// returned.
std::optional<std::string_view> SchemeResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equal_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

// These are appended after whatever headers the response already holds. The expose entry lets page
// script read Webhost-Response from a cross-origin answer.
void add_cors_headers(SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "Webhost-Response");
}

std::optional<SchemeResponse> answer_non_post(std::string_view method) {
  // The method is compared case-sensitively, so "post" or "options" get the 405 answer.
  if (method == "POST") return std::nullopt;
  SchemeResponse response;
  // The preflight answer keeps the default status 200 and an empty body.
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

Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_values) {
  // One pass builds the value; nesting deeper than the bound is refused as it is entered,
  // before anything below it is made.
  struct BoundedBuilder : nlohmann::json_sax<nlohmann::json> {
    using json = nlohmann::json;
    json root;
    std::vector<json*> open;      // the arrays and objects being filled, innermost last
    json* member_slot = nullptr;  // an object's member whose key was just read
    // Holds the depth that was refused. It is never 1 or more by accident, because it is only set
    // when a container is opened.
    std::size_t too_deep = 0;
    // Counts down from the caller's bound, and containers use it as well as scalars.
    std::size_t values_left = 0;
    bool too_many = false;
    std::string message;

    // Each value, container or scalar, uses one unit of the bound before it is stored. With a
    // bound of 3, "[1,2,3]" stores the array, 1 and 2, then refuses the 3. Returning null makes
    // the callback return false, which stops the parse at once. An empty stack means the value is
    // the root; otherwise it is appended to the innermost array or written into the slot the last
    // key made.
    json* place(json value) {
      if (values_left == 0) {
        too_many = true;
        return nullptr;
      }
      --values_left;
      if (open.empty()) {
        root = std::move(value);
        return &root;
      }
      json& container = *open.back();
      if (container.is_array()) {
        container.push_back(std::move(value));
        // An element's pointer stays on the open stack only while that element is open. Its parent
        // array grows again only after the element is closed and popped, so no pointer still held
        // is moved by this push.
        return &container.back();
      }
      *member_slot = std::move(value);
      return member_slot;
    }
    bool enter(json empty) {
      // The check comes before anything is placed. With kMaxJsonDepth at 512, the 513th nested
      // opening is refused, too_deep records 513, and nothing is built for it.
      if (open.size() + 1 > kMaxJsonDepth) {
        too_deep = open.size() + 1;
        return false;
      }
      json* made = place(std::move(empty));
      if (!made) return false;
      open.push_back(made);
      return true;
    }
    bool null() override { return place(nullptr) != nullptr; }
    bool boolean(bool v) override { return place(v) != nullptr; }
    bool number_integer(number_integer_t v) override { return place(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return place(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return place(v) != nullptr; }
    bool string(string_t& v) override { return place(std::move(v)) != nullptr; }
    bool binary(binary_t& v) override { return place(json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) override { return enter(json::object()); }
    // operator[] on the innermost object either adds a null member or finds the existing one, and
    // the next value fills it through place.
    bool key(string_t& name) override {
      // A repeated key: the last value stands.
      member_slot = &(*open.back())[std::move(name)];
      return true;
    }
    // Popping makes the next value land in the parent. A failed enter stops the parse, so every
    // end event matches a push.
    bool end_object() override { return open.pop_back(), true; }
    bool start_array(std::size_t) override { return enter(json::array()); }
    bool end_array() override { return open.pop_back(), true; }
    // A parse stopped by a callback returning false does not come here. The depth and count
    // refusals therefore leave message empty and are reported from their own flags.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
      message = e.what();
      return false;
    }
  } builder;
  builder.values_left = max_values;
  nlohmann::json::sax_parse(text, &builder);
  // Each way the parse can stop leaves either a flag or a message; when none is set, the parse ran
  // to its end and root is complete.
  if (builder.too_deep)
    return fail("JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (builder.too_many)
    return fail("JSON holds more than " + std::to_string(max_values) + " values");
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
  // The query and fragment are cut before decoding, so an encoded "%3F" survives into the command
  // as '?'.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with('/')) path.remove_prefix(1);
  call.command = utf8_lossy(percent_decode(path));

  // A missing Content-Type, or one that is not header text, leaves this default.
  head.content_type = "application/octet-stream";
  std::string sent_type;
  if (auto header = request.headers.get("Content-Type"); header && is_http_header_text(*header)) {
    // A value that is header text but not a media type fails here, before the invoke key is looked
    // at.
    if (!is_media_type(*header)) return fail("unknown content type");
    head.content_type = normalised_media_type(*header);
    sent_type = std::string(*header);
  }

  // The first failure is the one reported, in this order: invoke key, Origin, callback id, error
  // id, then whether the content type is supported.
  auto invoke_key = request.headers.get("Webhost-Invoke-Key");
  if (!invoke_key) return fail("missing Webhost-Invoke-Key header");
  if (!is_http_header_text(*invoke_key))
    return fail("Webhost invoke key header value must be a string");
  call.invoke_key = std::string(*invoke_key);

  auto origin = request.headers.get("Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_http_header_text(*origin)) return fail("Origin header value must be a string");
  auto page_url = parse_url(*origin);
  if (!page_url) return fail("Origin header is not a valid URL");
  call.page_url = std::move(*page_url);

  // Both id headers go through the same three checks and differ only in names and messages.
  // parse_decimal_u32 accepts leading zeros but not signs or spaces.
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
    if (!is_http_header_text(*value)) return fail(id.not_string);
    auto number = parse_decimal_u32(*value);
    if (!number) return fail(id.not_number);
    *id.out = *number;
  }

  // The whole normalised text is compared, so a type with parameters such as "application/json;
  // charset=utf-8" matches neither value. sent_type quotes the header as it was sent.
  if (head.content_type != "application/octet-stream" && head.content_type != "application/json")
    return fail("content type " + sent_type + " is not implemented");
  // The body already holds the kind that parse_scheme_body will fill, an empty object or empty
  // bytes.
  call.body = head.content_type == "application/json" ? BridgeBody(nlohmann::json::object())
                                                      : BridgeBody(RawBytes{});
  // The headers are moved last, after every lookup above has read them.
  call.headers = std::move(request.headers);
  return head;
}

Result<void> parse_scheme_body(ParsedHead& head, const RawBytes& body) {
  // The bytes are copied because the body is passed by const reference.
  if (head.content_type == "application/octet-stream") {
    head.call.body = body;
    return {};
  }
  // An empty JSON body stands for an empty object, not a parse error.
  if (body.empty()) {
    head.call.body = nlohmann::json::object();
    return {};
  }
  // No value ceiling is passed here, so only the depth bound applies. The bytes are read in place
  // as text.
  auto json =
      parse_json_bounded(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!json) return unexpected(json.error());
  head.call.body = std::move(*json);
  return {};
}

Result<BridgeRequest> parse_scheme_request(SchemeRequest request) {
  // The body is taken out first because request is then moved into parse_scheme_head, which works
  // from the head only.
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
        // The status stays 200 in all three cases. Webhost-Response alone tells success ("ok")
        // from failure ("error").
        if constexpr (std::is_same_v<R, JsonAnswer>) {
          out.headers.emplace_back("Content-Type", "application/json");
          out.headers.emplace_back("Webhost-Response", "ok");
          out.body.assign(r.json.begin(), r.json.end());
        } else if constexpr (std::is_same_v<R, RawAnswer>) {
          out.headers.emplace_back("Content-Type", "application/octet-stream");
          out.headers.emplace_back("Webhost-Response", "ok");
          out.body = std::move(r.bytes);
        } else {
          // The failure's value is serialised as JSON, so a text error goes out as a quoted JSON
          // string.
          std::string text = json_text(r.value);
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
  return is_http_token(name);
}

// Only CR, LF and NUL are refused, which keeps a value from breaking into another header line.
// Other control bytes pass.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

// The size is checked after each append, so the body can pass the ceiling by up to one chunk
// before failing. Example: with a ceiling of 20000, a first chunk of 16384 is kept, and a second
// full chunk makes 32768, which fails.
Result<RawBytes> read_bounded_body(const ReadChunk& read, std::size_t ceiling) {
  RawBytes body;
  std::uint8_t chunk[16384];
  while (true) {
    const std::ptrdiff_t n = read(chunk);
    // A first read of zero gives an empty body, not an error.
    if (n == 0) return body;
    if (n < 0) return fail("request body could not be read");
    body.insert(body.end(), chunk, chunk + n);
    if (body.size() > ceiling)
      return fail("request body larger than " + std::to_string(ceiling) + " bytes");
  }
}

namespace {

// Why the text is not JSON, as the parser says it (line and column), found without building
// anything; empty when it is JSON.
std::string json_syntax_error(std::string_view text) {
  // Only the depth is tracked, so that text nested too deeply gets the same message
  // parse_json_bounded gives.
  struct Checker : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0;
    bool too_deep = false;
    std::string message;
    bool enter() {
      // Depth is raised before the test, so the 513th opening sets too_deep and stops the parse.
      if (++depth > kMaxJsonDepth) too_deep = true;
      return !too_deep;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
      message = e.what();
      return false;
    }
  } checker;
  nlohmann::json::sax_parse(text, &checker);
  // The depth refusal is checked first because a parse stopped by the callback leaves message
  // empty.
  if (checker.too_deep)
    return "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  return checker.message;
}

// One JSON token (a string, a number, a literal) as the parser reads it; discarded when it is
// not JSON. The usual plain ones (a string without escapes, a small unsigned number) are read
// here: a posted call has several, and the parser's set-up costs more than reading them.
nlohmann::json json_token(std::string_view token) {
  // A string with no backslash whose code points for_each_code_point reports as all at least 0x20
  // is returned as its inner text. Escapes and control characters go to the full parser.
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    const std::string_view inner = token.substr(1, token.size() - 2);
    const bool plain = inner.find('\\') == std::string_view::npos &&
                       for_each_code_point(inner, [](char32_t c) { return c >= 0x20; });
    if (plain) return std::string(inner);
  } else if (!token.empty() && token.size() <= 19 &&
             std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             (token.size() == 1 || token.front() != '0')) {
    // At most 19 digits with no leading zero always fits in 64 bits, since 9999999999999999999 is
    // below 18446744073709551615, so the result of from_chars needs no check. "0" alone takes this
    // path; "01" goes to the parser.
    std::uint64_t number = 0;
    std::from_chars(token.data(), token.data() + token.size(), number);
    return number;
  }
  // Everything else, such as "-1", "1.5", "true" or an escaped string, is parsed with exceptions
  // off and comes back discarded when it is not JSON.
  return nlohmann::json::parse(token, nullptr, false);
}

// The top-level members of a posted message, each value as text, read by matching quotes and
// brackets only. Whatever it cannot follow is handed to the parser for its message.
class MessageScan {
 public:
  // The scan holds only a view and a position, so the text must outlive it, and members reads from
  // the start once.
  explicit MessageScan(std::string_view text) : text_(text) {}

  // Calls `member(name, value_text)` for each member of the top-level object; false when the
  // text is not an object this scan can follow.
  template <typename Member>
  bool members(Member&& member) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return at_end();
    while (true) {
      skip_space();
      // key_text keeps its quotes, so json_token reads it as a string token.
      const std::size_t key_start = at_;
      if (!skip_string()) return false;
      const std::string_view key_text = text_.substr(key_start, at_ - key_start);
      skip_space();
      if (!take(':')) return false;
      skip_space();
      const std::size_t value_start = at_;
      if (!skip_value()) return false;
      // Only short names can be ones the message uses; a longer one is passed over.
      std::string name;
      // A key longer than 64 bytes leaves name empty, as an empty key "" does. The empty name
      // matches none of the names the callback looks for.
      if (key_text.size() <= 64) {
        auto parsed = json_token(key_text);
        // A key whose escapes the parser refuses ends the scan.
        if (!parsed.is_string()) return false;
        name = parsed.get<std::string>();
      }
      member(name, text_.substr(value_start, at_ - value_start));
      skip_space();
      // Only ',' or '}' may follow a member. A trailing comma as in {"a":1,} fails, because
      // skip_string then meets '}'.
      if (take(',')) continue;
      if (take('}')) return at_end();
      return false;
    }
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  // These are exactly JSON's four whitespace characters.
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (true) {
      // Inside a string only quotes and backslashes matter. A backslash skips itself and the next
      // byte, so \" does not end the string. A backslash at the very end moves past the text, the
      // next search finds nothing, and the scan fails.
      at_ = text_.find_first_of("\"\\", at_);
      if (at_ == std::string_view::npos) return false;
      if (text_[at_] == '"') return ++at_, true;
      at_ += 2;  // an escape and the character it escapes
    }
  }
  bool skip_value() {
    if (at_ >= text_.size()) return false;
    const char first = text_[at_];
    if (first == '"') return skip_string();
    if (first == '{' || first == '[') {
      // Openings and closings are counted while strings are skipped whole, so brackets inside
      // strings do not count. Kinds are not matched, so "[}" passes here and is refused only when
      // that text is parsed.
      std::size_t depth = 0;
      while (true) {
        at_ = text_.find_first_of("\"{}[]", at_);
        if (at_ == std::string_view::npos) return false;
        const char c = text_[at_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') {
          // With kMaxJsonDepth at 512, a member's value may open 511 levels, so the whole text
          // stays within the 512 levels the parsers allow.
          if (++depth > kMaxJsonDepth - 1) return false;  // the message object is one level
        } else if (--depth == 0) {
          return true;
        }
      }
    }
    // Scalars run to the next delimiter or whitespace and are not checked here. An empty run, as
    // in {"a":}, fails.
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view(",}] \t\n\r").find(text_[at_]) == std::string_view::npos)
      ++at_;
    return at_ > start;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A member's value as the checks read it: scalars parsed, objects and arrays only by kind
// (their contents are not needed to refuse them). Absent when it is not JSON.
std::optional<nlohmann::json> scalar_or_kind(std::string_view value_text) {
  // The first character alone marks a container, and its contents are not read.
  if (value_text.starts_with('{')) return nlohmann::json::object();
  if (value_text.starts_with('[')) return nlohmann::json::array();
  auto value = json_token(value_text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<CallbackId> callback_value(const std::optional<nlohmann::json>& v, const char* name) {
  if (!v) return fail(std::string("missing field `") + name + "`");
  // Negative numbers and floats are not number_unsigned, so -1 and 1.0 are refused, as is
  // 4294967296.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull)
    return fail(std::string("invalid type for `") + name + "`: expected u32");
  return static_cast<CallbackId>(v->get<std::uint64_t>());
}

}  // namespace

expected<PostedMessage, PostedMessageError> read_posted_message_head(std::string_view text) {
  auto failed = [](std::string message) {
    return unexpected(PostedMessageError{std::move(message), {}});
  };
  // The size is checked before any scanning.
  if (text.size() > kMaxPostedMessage)
    return failed("posted message larger than " + std::to_string(kMaxPostedMessage) + " bytes");
  std::optional<nlohmann::json> cmd, callback, error, key;
  std::optional<std::string_view> payload, options;
  // Goes false when one of the four read members is not JSON, while the scan itself carries on.
  bool readable = true;
  const bool object =
      MessageScan(text).members([&](const std::string& name, std::string_view value) {
        auto read = [&](std::optional<nlohmann::json>& into) {
          into = scalar_or_kind(value);
          if (!into) readable = false;
        };
        // A repeated member: the last one stands, as the parser has it.
        if (name == "cmd")
          read(cmd);
        else if (name == "callback")
          read(callback);
        else if (name == "error")
          read(error);
        else if (name == "__WEBHOST_INVOKE_KEY__")
          read(key);
        else if (name == "payload")
          payload = value;
        else if (name == "options")
          options = value;
      });
  // The full syntax check supplies the parser's positioned message when the text is not JSON. Only
  // valid JSON falls through to the scan's own messages; a top-level array, for example, gives
  // "expected a message object".
  if (!object || !readable) {
    std::string why = json_syntax_error(text);
    if (!why.empty()) return failed(std::move(why));
    if (!object) return failed("invalid type: expected a message object");
    return failed("the message could not be read");
  }

  PostedMessage message;
  // Failures up to the invoke key carry no call, since no error id and key are known yet to answer
  // with.
  if (!cmd) return failed("missing field `cmd`");
  if (!cmd->is_string()) return failed("invalid type for `cmd`: expected a string");
  message.cmd = cmd->get<std::string>();
  auto callback_id = callback_value(callback, "callback");
  if (!callback_id) return failed(callback_id.error().message);
  auto error_id = callback_value(error, "error");
  if (!error_id) return failed(error_id.error().message);
  message.callback = *callback_id;
  message.error = *error_id;
  if (!key) return failed("missing field `__WEBHOST_INVOKE_KEY__`");
  if (!key->is_string())
    return failed("invalid type for `__WEBHOST_INVOKE_KEY__`: expected a string");
  message.invoke_key = key->get<std::string>();
  // From here on the call is known: a failure settles it instead of leaving it hanging.
  auto settle = [&](std::string why) {
    return unexpected(PostedMessageError{
        std::move(why), PostedMessageError::KnownCall{message.error, message.invoke_key}});
  };
  if (!payload) return settle("missing field `payload`");
  message.payload_text = *payload;
  // Options that are absent or exactly the text "null" leave no headers and
  // custom_protocol_ipc_blocked false.
  if (!options || *options == "null") return message;
  auto read_options = parse_json_bounded(*options, kMaxPostedValues);
  if (!read_options) return settle(read_options.error().message);
  const auto& parsed = *read_options;
  if (!parsed.is_object()) return settle("invalid type for `options`: expected an object");
  // A "headers" value of null counts as absent.
  if (parsed.contains("headers") && !parsed["headers"].is_null()) {
    const auto& headers = parsed["headers"];
    if (!headers.is_object()) return settle("invalid type for `headers`: expected a map");
    // nlohmann::json keeps object members sorted by name, so headers are appended in that order,
    // not as posted. A repeated name keeps only its last value.
    for (const auto& [name, value] : headers.items()) {
      // Non-strings are written as JSON text only so the error message can show them; they are
      // still refused.
      std::string v = value.is_string() ? value.get<std::string>() : json_text(value);
      if (!value.is_string() || !is_header_name(name) || !is_header_value(v))
        return settle("invalid header `" + name + "` `" + v + "`");
      message.headers.append(name, v);
    }
  }
  if (parsed.contains("customProtocolIpcBlocked")) {
    if (!parsed["customProtocolIpcBlocked"].is_boolean())
      return settle("invalid type for `customProtocolIpcBlocked`: expected a boolean");
    message.custom_protocol_ipc_blocked = parsed["customProtocolIpcBlocked"].get<bool>();
  }
  return message;
}

Result<void> read_posted_payload(PostedMessage& message) {
  // payload_text is cleared only on success; after a failure it still points into the posted text.
  auto payload = parse_json_bounded(message.payload_text, kMaxPostedValues);
  if (!payload) return unexpected(payload.error());
  message.payload = std::move(*payload);
  message.payload_text = {};
  return {};
}

// Head failures are returned as they came. A payload failure gains the error id and key the head
// already read.
expected<PostedMessage, PostedMessageError> parse_posted_message(std::string_view text) {
  auto message = read_posted_message_head(text);
  if (!message) return message;
  if (auto payload = read_posted_payload(*message); !payload)
    return unexpected(
        PostedMessageError{payload.error().message,
                           PostedMessageError::KnownCall{message->error, message->invoke_key}});
  return message;
}

}  // namespace kestrova
