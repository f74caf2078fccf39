#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url.hpp"

namespace kestrova {

// The channel module, through which a page fetches the answers too large to be sent inline:
// its name, its one command, and the call's key as the page sends it.
inline constexpr std::string_view kChannelModuleName = "__WEBHOST_CHANNEL__";
inline constexpr std::string_view kChannelFetchName = "fetch";
inline constexpr std::string_view kChannelFetchKey = "plugin:__WEBHOST_CHANNEL__|fetch";
static_assert(kChannelFetchKey.substr(7, kChannelModuleName.size()) == kChannelModuleName &&
              kChannelFetchKey.ends_with(kChannelFetchName));

// HTTP-style headers: names compare case-insensitively, values are byte strings, order kept.
class HeaderMap {
 public:
  void append(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }
  // The first value under the name.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

using RawBytes = std::vector<std::uint8_t>;
using BridgeBody = std::variant<nlohmann::json, RawBytes>;

using CallbackId = std::uint32_t;

// An unsigned 32-bit decimal number: digits only, leading zeros allowed ("00000000001" is 1).
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// One page call as the dispatcher sees it.
struct BridgeRequest {
  std::string command;
  CallbackId callback = 0;
  CallbackId error = 0;
  Url page_url;
  BridgeBody body = nlohmann::json::object();
  HeaderMap headers;
  std::string invoke_key;
};

struct JsonAnswer {
  std::string json;  // already serialised
};
struct RawAnswer {
  RawBytes bytes;
};
struct FailureAnswer {
  nlohmann::json value;  // a text error is a JSON string
};
using BridgeResponse = std::variant<JsonAnswer, RawAnswer, FailureAnswer>;

inline BridgeResponse failure(std::string message) {
  return FailureAnswer{nlohmann::json(std::move(message))};
}

// The one-shot answer sink of a call. Answering consumes it, so a call is answered at most
// once; a responder that is dropped unanswered never reaches the page (the call is dropped on
// purpose).
class Responder {
 public:
  using Sink = std::move_only_function<void(BridgeResponse)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;

  void respond(BridgeResponse response) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(response));
  }
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

}  // namespace kestrova
