#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call/request.hpp"
#include "support/result.hpp"

namespace kestrova {

// An HTTP request as the ipc scheme receives it.
struct SchemeRequest {
  std::string method;
  std::string uri;
  HeaderMap headers;
  RawBytes body;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  RawBytes body;

  std::optional<std::string_view> header(std::string_view name) const;
};

// The answer to a request that is not a POST: OPTIONS gets the preflight answer, anything
// else 405. Absent for a POST.
std::optional<SchemeResponse> answer_non_post(std::string_view method);

// The failure answers of the scheme: status 500 with the message as text.
SchemeResponse scheme_failure(std::string_view message);

// Turns a POST into a call: the command from the path, then the content type, invoke key,
// Origin, callback and error ids and the body, each check failing with its own message.
Result<BridgeRequest> parse_scheme_request(SchemeRequest request);

// The same in two steps, so that the body is read only for calls that may run: first
// everything but the body (the content type is kept for the second step), then the body. The
// request's headers move into the call.
struct ParsedHead {
  BridgeRequest call;
  std::string content_type;  // "application/json" or "application/octet-stream"
};
Result<ParsedHead> parse_scheme_head(SchemeRequest request);
Result<void> parse_scheme_body(ParsedHead& head, const RawBytes& body);

// The HTTP answer for a dispatched call; raw bytes move into the body uncopied.
SchemeResponse scheme_answer(BridgeResponse response);

// Every response of the scheme carries these.
void add_cors_headers(SchemeResponse& response);

// A message posted to the script message handler.
struct PostedMessage {
  std::string cmd;
  CallbackId callback = 0;
  CallbackId error = 0;
  nlohmann::json payload;
  HeaderMap headers;
  bool custom_protocol_ipc_blocked = false;
  std::string invoke_key;
  // The payload's JSON text as posted, until `read_posted_payload` builds `payload` from it;
  // it points into the posted text.
  std::string_view payload_text;
};

// A posted message that could not be read. When the call's ids and invoke key could be read,
// they are kept: the call is then answered with the message on its error callback (if its key
// is right) instead of hanging.
struct PostedMessageError {
  std::string message;
  struct KnownCall {
    CallbackId error = 0;
    std::string invoke_key;
  };
  std::optional<KnownCall> call;
};

// Reads what deciding a posted call needs (command, ids, invoke key, options) in one scan that
// builds nothing of the payload: it only finds where the payload's text is. A call that is
// dropped or refused costs no more than that scan.
expected<PostedMessage, PostedMessageError> read_posted_message_head(std::string_view text);
// Builds the payload of a message whose head was read, within the value ceiling.
Result<void> read_posted_payload(PostedMessage& message);
// Both: the whole message.
expected<PostedMessage, PostedMessageError> parse_posted_message(std::string_view text);

// Ceilings a page cannot push the bridge past.
inline constexpr std::size_t kMaxRequestBody = 256u * 1024 * 1024;
// Posted messages are JSON text only and every top-level page can post one; the program's own
// calls are small, and bytes travel on the scheme. 16 MiB holds any argument its modules take
// (a 1000 x 1000 RGBA picture written as numbers is about 14 MB) while keeping what a page can
// make the UI process hold to a few copies of that.
inline constexpr std::size_t kMaxPostedMessage = 16u * 1024 * 1024;
// Values a posted payload may hold: a byte array of 2 MiB written as numbers.
inline constexpr std::size_t kMaxPostedValues = 2u * 1024 * 1024;
inline constexpr std::size_t kMaxJsonDepth = 512;

// Reads a request body through `read`, which fills the span it is given and answers how many
// bytes it wrote, 0 at the end of the body, or a negative count when reading failed. A body
// over the ceiling, or one whose reading failed, is an error: never a shortened body.
using ReadChunk = std::function<std::ptrdiff_t(std::span<std::uint8_t>)>;
Result<RawBytes> read_bounded_body(const ReadChunk& read, std::size_t ceiling = kMaxRequestBody);

// Parses JSON with the nesting ceiling and a ceiling on the number of values; the error text
// is the parser's (line and column).
Result<nlohmann::json> parse_json_bounded(
    std::string_view text, std::size_t max_values = std::numeric_limits<std::size_t>::max());

}  // namespace kestrova
