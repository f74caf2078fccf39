/*
 * Turns bridge answers into scripts evaluated in a page, and keeps bodies too large to inline, per
 * web view, until the page fetches them. message_answer_sink sends failures to the error callback.
 * When the side channel is allowed, it inlines small raw or structured answers and parks larger
 * ones through the outlet, with a script telling the page which data id to fetch. Otherwise every
 * answer is inlined. fetch_parked_answer serves that fetch from ParkedAnswerStore, reading the id
 * from a header and removing the body. PageChannel streams indexed messages under the same
 * inline-or-park rule and ends the stream with the message count when it is destroyed.
 */
#include "bridge/answers.hpp"

#include "js/channel_end.js.hpp"
#include "js/channel_message.js.hpp"
#include "js/console_error.js.hpp"
#include "js/fetch_parked.js.hpp"
#include "js/run_callback.js.hpp"
#include "support/json_text.hpp"

namespace kestrova {

namespace {

// fill takes its arguments in the order of the placeholder names listed with each template.
constexpr ScriptTemplate<2> kRunCallback{embedded::kRunCallbackJs,
                                         {"__KESTROVA_CALLBACK__", "__KESTROVA_VALUE__"}};
constexpr ScriptTemplate<3> kChannelMessage{
    embedded::kChannelMessageJs,
    {"__KESTROVA_CALLBACK__", "__KESTROVA_MESSAGE__", "__KESTROVA_INDEX__"}};
constexpr ScriptTemplate<2> kChannelEnd{embedded::kChannelEndJs,
                                        {"__KESTROVA_CALLBACK__", "__KESTROVA_INDEX__"}};
constexpr ScriptTemplate<5> kFetchParked{
    embedded::kFetchParkedJs,
    {"__KESTROVA_FETCH_COMMAND__", "__KESTROVA_ID_HEADER__", "__KESTROVA_DATA_ID__",
     "__KESTROVA_CALLBACK__", "__KESTROVA_INDEX__"}};
constexpr ScriptTemplate<1> kConsoleError{embedded::kConsoleErrorJs, {"__KESTROVA_MESSAGE__"}};

}  // namespace

std::string run_callback_script(CallbackId id, const ScriptLiteral& value) {
  return kRunCallback.fill(number_literal(id), value);
}

std::string console_error_script(const std::string& message) {
  return kConsoleError.fill(script_literal(message));
}

// A one-off answer passes no channel index, and the script then gets a null literal in its place.
std::string fetch_parked_script(std::uint32_t data_id, CallbackId id,
                                std::optional<std::uint64_t> channel_index) {
  return kFetchParked.fill(
      script_literal(std::string(kChannelFetchKey)), script_literal(std::string(kChannelIdHeader)),
      script_literal(std::to_string(data_id)), number_literal(id),
      channel_index ? number_literal(*channel_index) : script_literal(nullptr));
}

// Ids are counted separately for each web view, and the first park for a label creates its queue.
// The counter is 32-bit and wraps, so any id still held is skipped until a free one is found.
std::uint32_t ParkedAnswerStore::park(const std::string& webview_label, ParkedBody body) {
  std::lock_guard guard(parked_answers_lock_);
  Queue& queue = queues_[webview_label];
  std::uint32_t id = queue.next_id++;
  // An id still held by an answer nobody fetched is skipped when the counter wraps to it.
  while (queue.bodies.contains(id)) id = queue.next_id++;
  queue.bodies.emplace(id, std::move(body));
  return id;
}

// Taking removes the body, so a parked answer can be fetched once; a second fetch of the same id
// gets nullopt.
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

// Forgets the counter as well as the bodies of that web view.
void ParkedAnswerStore::drop(const std::string& webview_label) {
  std::lock_guard guard(parked_answers_lock_);
  queues_.erase(webview_label);
}

// An unknown label gets a new, empty queue with this counter.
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

// The one rule for a body sent over a channel: small bodies go inline, as this literal;
// larger ones (absent here) are parked and pulled by the page.
std::optional<ScriptLiteral> inline_literal(const ParkedBody& body) {
  // The limits are strict: a body exactly at the limit is parked, not inlined.
  if (const auto* raw = std::get_if<RawBytes>(&body); raw && raw->size() < kInlineRawLimit)
    return array_buffer_literal(*raw);
  if (const auto* json = std::get_if<std::string>(&body); json && json->size() < kInlineJsonLimit)
    return json_text_literal(*json);
  return std::nullopt;
}

// The callback channel: the answer inline, or parked and fetched.
void deliver_through_channel(ScriptOutlet& outlet, CallbackId id, ParkedBody body) {
  if (auto literal = inline_literal(body)) {
    outlet.evaluate(run_callback_script(id, *literal));
    return;
  }
  // When the outlet gives no data id, no script is evaluated for this answer.
  if (auto data_id = outlet.park(std::move(body)))
    outlet.evaluate(fetch_parked_script(*data_id, id));
}

}  // namespace

Responder message_answer_sink(std::shared_ptr<ScriptOutlet> outlet, std::string command,
                              CallbackId callback, CallbackId error, bool side_channel_allowed) {
  // The side channel is turned off for the fetch command itself, so a fetched parked body is
  // always inlined and never parked again.
  const bool channel = side_channel_allowed && command != kChannelFetchKey;
  return Responder([outlet = std::move(outlet), channel, callback, error](BridgeResponse response) {
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, FailureAnswer>) {
            std::string text = json_text(r.value);
            outlet->evaluate(run_callback_script(error, json_text_literal(text)));
          } else if constexpr (std::is_same_v<R, RawAnswer>) {
            if (channel)
              deliver_through_channel(*outlet, callback, std::move(r.bytes));
            else
              outlet->evaluate(run_callback_script(callback, byte_array_literal(r.bytes)));
          } else {
            // Only JSON text starting with { or [ may go through the channel. Scalars such as 42
            // or true, and empty text, are always inlined.
            bool structured = !r.json.empty() && (r.json.front() == '{' || r.json.front() == '[');
            if (channel && structured)
              deliver_through_channel(*outlet, callback, std::move(r.json));
            else
              outlet->evaluate(run_callback_script(callback, json_text_literal(r.json)));
          }
        },
        response);
  });
}

// The header must parse as an unsigned 32-bit decimal. A missing or malformed header, or an id
// that is unknown or already taken, each give a failure answer.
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

// Accepts the prefix followed by an optional plus sign and a decimal number, so the prefix then
// +12 gives 12. Anything else gives an error naming the expected format.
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

// Reports the number of messages sent: after three sends the end script carries 3, so the indexes
// 0 to 2 were used.
PageChannel::~PageChannel() {
  outlet_->evaluate(kChannelEnd.fill(number_literal(id_), number_literal(next_index_.load())));
}

void PageChannel::send(ParkedBody body) {
  // The index is taken atomically before inlining or parking, so concurrent sends get distinct
  // indexes. A message whose park fails still uses up its index.
  const std::uint64_t index = next_index_.fetch_add(1);
  if (auto literal = inline_literal(body)) {
    outlet_->evaluate(kChannelMessage.fill(number_literal(id_), *literal, number_literal(index)));
    return;
  }
  auto data_id = outlet_->park(std::move(body));
  if (!data_id) return;
  outlet_->evaluate(fetch_parked_script(*data_id, id_, index));
}

}  // namespace kestrova
