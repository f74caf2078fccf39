// The script message handler's parse of what a page posts.
#include "bridge/transport.hpp"
#include "support/json_text.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_posted_message(text);
  auto json = parse_json_bounded(text);
  if (!json) {
    // Text that is not JSON as a whole may still be a message: only the members a message
    // uses are read (members it does not use are passed over unread, whatever they hold), and
    // those are read by the parser itself, so they are whole.
    if (message && !nlohmann::json::accept(json_text(message->payload))) __builtin_trap();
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
