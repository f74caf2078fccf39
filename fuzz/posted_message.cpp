// The script message handler's parse of what a page posts.
#include "bridge/transport.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_posted_message(text);
  auto json = parse_json_bounded(text);
  if (!json) {
    // Unreadable text is never a message. (Its call may still be named: the head is read
    // before the payload, and a payload that cannot be read settles the call.)
    if (message) __builtin_trap();
    return 0;
  }
  // Whatever parses within the ceiling prints and parses back to itself.
  auto again = parse_json_bounded(json->dump());
  if (!again || *again != *json) __builtin_trap();

  const auto member = [&](const char* name) {
    return json->is_object() && json->contains(name) ? (*json)[name] : nlohmann::json();
  };
  if (message) {
    // A message read is the message posted: its command, ids, key and arguments unchanged.
    if (member("cmd") != message->cmd || member("callback") != message->callback ||
        member("error") != message->error ||
        member("__WEBHOST_INVOKE_KEY__") != message->invoke_key ||
        member("payload") != message->payload)
      __builtin_trap();
  } else if (const auto& call = message.error().call) {
    // A call that fails after its ids were read is settled on its own error callback, with
    // the key it was posted with.
    if (member("error") != call->error || member("__WEBHOST_INVOKE_KEY__") != call->invoke_key)
      __builtin_trap();
  }
  return 0;
}
