#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "call/request.hpp"
#include "support/result.hpp"
#include "support/script_literal.hpp"

namespace kestrova {

inline constexpr std::size_t kInlineJsonLimit = 8192;  // JSON shorter than this goes inline
inline constexpr std::size_t kInlineRawLimit = 1024;   // raw bytes shorter than this too

inline constexpr std::string_view kChannelIdHeader = "Webhost-Channel-Id";

// An answer body kept for the page to fetch: JSON text or raw bytes.
using ParkedBody = std::variant<std::string, RawBytes>;

// The script that hands a value to the page's callback.
std::string run_callback_script(CallbackId id, const ScriptLiteral& value);
// The script that writes the message to the page's console as an error.
std::string console_error_script(const std::string& message);
// The script that pulls a parked answer and hands it to the callback; for a page channel the
// answer is wrapped with the message's index.
std::string fetch_parked_script(std::uint32_t data_id, CallbackId id,
                                std::optional<std::uint64_t> channel_index = std::nullopt);

// Answers too large to deliver inline, per web view, until the page fetches them.
class ParkedAnswerStore {
 public:
  // Stores the body under the web view's next free data id.
  std::uint32_t park(const std::string& webview_label, ParkedBody body);
  // Removes and returns the body; a body can be fetched once.
  std::optional<ParkedBody> take(const std::string& webview_label, std::uint32_t data_id);
  // Forgets the web view's answers (it closed, or its page was replaced).
  void drop(const std::string& webview_label);
  void set_next_id(const std::string& webview_label, std::uint32_t next);  // for tests
  std::size_t size(const std::string& webview_label) const;

 private:
  struct Queue {
    std::uint32_t next_id = 0;
    std::map<std::uint32_t, ParkedBody> bodies;
  };
  mutable std::mutex parked_answers_lock_;  // guards queues_
  std::map<std::string, Queue> queues_;
};

// Where answers on the message path go: scripts evaluated in the calling web view, and the
// parked store. Both may be used from any thread; evaluation happens on the main thread in
// the order of the calls.
struct ScriptOutlet {
  std::function<void(std::string script)> evaluate;
  // Parks the body for the calling web view (if it is still the one that called) and
  // returns its data id; absent when the answer must be discarded.
  std::function<std::optional<std::uint32_t>(ParkedBody body)> park;
};

// The answer sink of the message path.
Responder message_answer_sink(std::shared_ptr<ScriptOutlet> outlet, std::string command,
                              CallbackId callback, CallbackId error, bool side_channel_allowed);

// The fetch command of the channel module: the body parked under the request's
// Webhost-Channel-Id for the calling web view.
BridgeResponse fetch_parked_answer(ParkedAnswerStore& store, const std::string& webview_label,
                                   const HeaderMap& headers);

// A page callback that a command keeps and sends messages on.
class PageChannel {
 public:
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  // "__CHANNEL__:" followed by a decimal callback id (a "+" may lead).
  static Result<CallbackId> parse(std::string_view value);

  PageChannel(CallbackId id, std::shared_ptr<ScriptOutlet> outlet);
  ~PageChannel();  // releases the channel: the page gets the end marker
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  CallbackId id() const { return id_; }
  void send(ParkedBody body);

 private:
  CallbackId id_;
  std::shared_ptr<ScriptOutlet> outlet_;
  std::atomic<std::uint64_t> next_index_ = 0;
};

}  // namespace kestrova
