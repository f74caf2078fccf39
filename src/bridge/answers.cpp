#include "bridge/answers.hpp"

#include <charconv>

#include "support/json_text.hpp"

namespace kestrova {

std::string json_answer_expression(std::string_view answer_json) {
  if (!(answer_json.starts_with('{') || answer_json.starts_with('[')))
    return std::string(answer_json);
  // Objects and arrays are data: read by JSON.parse, a key "__proto__" is an own property, as
  // the scheme path gives it, where an object literal would set the prototype. (For large
  // answers JSON.parse is also the faster road.) Line breaks are escaped: a line terminator
  // cannot stand inside a quoted script string.
  std::string out = "JSON.parse('";
  out.reserve(answer_json.size() + answer_json.size() / 16 + 16);
  for (std::size_t i = 0; i < answer_json.size(); ++i) {
    char c = answer_json[i];
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (answer_json.compare(i, 3, "\xE2\x80\xA8") == 0 ||
               answer_json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += answer_json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
    if (out.size() + 2 >= kMaxScriptExpression) return std::string(answer_json);
  }
  out += "')";
  if (out.size() >= kMaxScriptExpression) return std::string(answer_json);
  return out;
}

std::string byte_array_literal(const RawBytes& bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes[i]);
    out.append(digits, end);
  }
  out += ']';
  return out;
}

std::string run_callback_script(CallbackId id, std::string_view expression) {
  std::string out = "window.__WEBHOST_INTERNALS__.runCallback(";
  out += std::to_string(id);
  out += ", ";
  out += expression;
  out += ")";
  return out;
}

std::string fetch_parked_script(std::uint32_t data_id, CallbackId id,
                                std::optional<std::uint64_t> channel_index) {
  const std::string value =
      channel_index ? "{ message: response, index: " + std::to_string(*channel_index) + " }"
                    : std::string("response");
  return "window.__WEBHOST_INTERNALS__.invoke('" + std::string(kChannelFetchKey) +
         "', null, { headers: { '" + std::string(kChannelIdHeader) + "': '" +
         std::to_string(data_id) +
         "' } }).then((response) => window.__WEBHOST_INTERNALS__.runCallback(" +
         std::to_string(id) + ", " + value + ")).catch(console.error)";
}

std::uint32_t ParkedAnswerStore::park(const std::string& webview_label, ParkedBody body) {
  std::lock_guard guard(parked_answers_lock_);
  Queue& queue = queues_[webview_label];
  std::uint32_t id = queue.next_id++;
  // An id still held by an answer nobody fetched is skipped when the counter wraps to it.
  while (queue.bodies.contains(id)) id = queue.next_id++;
  queue.bodies.emplace(id, std::move(body));
  return id;
}

std::optional<ParkedBody> ParkedAnswerStore::take(const std::string& webview_label,
                                                  std::uint32_t data_id) {
  std::lock_guard guard(parked_answers_lock_);
  auto queue = queues_.find(webview_label);
  if (queue == queues_.end()) return std::nullopt;
  auto it = queue->second.bodies.find(data_id);
  if (it == queue->second.bodies.end()) return std::nullopt;
  ParkedBody body = std::move(it->second);
  queue->second.bodies.erase(it);
  return body;
}

void ParkedAnswerStore::drop(const std::string& webview_label) {
  std::lock_guard guard(parked_answers_lock_);
  queues_.erase(webview_label);
}

void ParkedAnswerStore::set_next_id(const std::string& webview_label, std::uint32_t next) {
  std::lock_guard guard(parked_answers_lock_);
  queues_[webview_label].next_id = next;
}

std::size_t ParkedAnswerStore::size(const std::string& webview_label) const {
  std::lock_guard guard(parked_answers_lock_);
  auto it = queues_.find(webview_label);
  return it == queues_.end() ? 0 : it->second.bodies.size();
}

namespace {

// The one rule for a body sent over a channel: small bodies go inline, as this script
// expression; larger ones (absent here) are parked and pulled by the page.
std::optional<std::string> inline_expression(const ParkedBody& body) {
  if (const auto* raw = std::get_if<RawBytes>(&body); raw && raw->size() < kInlineRawLimit)
    return "new Uint8Array(" + byte_array_literal(*raw) + ").buffer";
  if (const auto* json = std::get_if<std::string>(&body); json && json->size() < kInlineJsonLimit)
    return json_answer_expression(*json);
  return std::nullopt;
}

// The callback channel: the answer inline, or parked and fetched.
void deliver_through_channel(ScriptOutlet& outlet, CallbackId id, ParkedBody body) {
  if (auto expression = inline_expression(body)) {
    outlet.evaluate(run_callback_script(id, *expression));
    return;
  }
  if (auto data_id = outlet.park(std::move(body)))
    outlet.evaluate(fetch_parked_script(*data_id, id));
}

}  // namespace

Responder message_answer_sink(std::shared_ptr<ScriptOutlet> outlet, std::string command,
                              CallbackId callback, CallbackId error, bool side_channel_allowed) {
  const bool channel = side_channel_allowed && command != kChannelFetchKey;
  return Responder([outlet = std::move(outlet), channel, callback, error](BridgeResponse response) {
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, FailureAnswer>) {
            std::string text = json_text(r.value);
            outlet->evaluate(run_callback_script(error, json_answer_expression(text)));
          } else if constexpr (std::is_same_v<R, RawAnswer>) {
            if (channel)
              deliver_through_channel(*outlet, callback, std::move(r.bytes));
            else
              outlet->evaluate(run_callback_script(callback, byte_array_literal(r.bytes)));
          } else {
            bool structured = !r.json.empty() && (r.json.front() == '{' || r.json.front() == '[');
            if (channel && structured)
              deliver_through_channel(*outlet, callback, std::move(r.json));
            else
              outlet->evaluate(run_callback_script(callback, json_answer_expression(r.json)));
          }
        },
        response);
  });
}

BridgeResponse fetch_parked_answer(ParkedAnswerStore& store, const std::string& webview_label,
                                   const HeaderMap& headers) {
  auto header = headers.get(kChannelIdHeader);
  auto data_id = header ? parse_decimal_u32(*header) : std::nullopt;
  if (!data_id) return failure("missing channel id header");
  auto body = store.take(webview_label, *data_id);
  if (!body) return failure("data not found");
  if (auto* json = std::get_if<std::string>(&*body)) return JsonAnswer{std::move(*json)};
  return RawAnswer{std::move(std::get<RawBytes>(*body))};
}

Result<CallbackId> PageChannel::parse(std::string_view value) {
  auto invalid = [&] {
    return fail("invalid channel value `" + std::string(value) + "`, expected a string in the `" +
                std::string(kPrefix) + "ID` format");
  };
  if (!value.starts_with(kPrefix)) return invalid();
  std::string_view number = value.substr(kPrefix.size());
  if (number.starts_with('+')) number.remove_prefix(1);
  auto id = parse_decimal_u32(number);
  if (!id) return invalid();
  return *id;
}

PageChannel::PageChannel(CallbackId id, std::shared_ptr<ScriptOutlet> outlet)
    : id_(id), outlet_(std::move(outlet)) {}

PageChannel::~PageChannel() {
  outlet_->evaluate(
      run_callback_script(id_, "{ end: true, index: " + std::to_string(next_index_.load()) + " }"));
}

void PageChannel::send(ParkedBody body) {
  const std::uint64_t index = next_index_.fetch_add(1);
  if (auto expression = inline_expression(body)) {
    outlet_->evaluate(run_callback_script(
        id_, "{ message: " + *expression + ", index: " + std::to_string(index) + " }"));
    return;
  }
  auto data_id = outlet_->park(std::move(body));
  if (!data_id) return;
  outlet_->evaluate(fetch_parked_script(*data_id, id_, index));
}

}  // namespace kestrova
