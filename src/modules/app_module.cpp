/*
 * Answers the application-identity commands and keeps, per event name, the set of handler ids
 * registered for it. Each command is a lambda in one static table. Most commands read only fixed
 * program data. register_listener and remove_listener share change_listeners, and listener_count
 * reads the same map under the same mutex.
 */
#include "modules/app_module.hpp"

#include "bridge/arguments.hpp"
#include "bridge/events.hpp"
#include "settings/deployment.hpp"

namespace kestrova {

// The function-local static is built once, on first use, and shared by every AppModule.
const AppModule::Table& AppModule::commands() {
  static const Table table{{
      {"version",
       [](AppModule& m, ModuleCall&) -> BridgeResponse {
         return json_answer(m.program_.version.to_string());
       }},
      {"name",
       [](AppModule& m, ModuleCall&) -> BridgeResponse { return json_answer(m.program_.name); }},
      {"webhost_version",
       [](AppModule&, ModuleCall&) -> BridgeResponse {
         return json_answer(std::string(deployment::kShellVersion));
       }},
      {"identifier",
       [](AppModule& m, ModuleCall&) -> BridgeResponse {
         return json_answer(m.settings_.identifier);
       }},
      {"bundle_type",
       [](AppModule&, ModuleCall&) -> BridgeResponse {
         // A marker with no known name answers JSON null instead of failing.
         auto name = bundle_type_name(bundle_marker_code());
         return name ? json_answer(std::string(*name)) : json_answer(nullptr);
       }},
      {"register_listener",
       [](AppModule& m, ModuleCall& call) -> BridgeResponse {
         return m.change_listeners(call, true);
       }},
      {"remove_listener",
       [](AppModule& m, ModuleCall& call) -> BridgeResponse {
         return m.change_listeners(call, false);
       }},
      {"supports_multiple_windows",
       [](AppModule&, ModuleCall&) -> BridgeResponse { return json_answer(true); }},
  }};
  return table;
}

// Both event and handler are validated before the lock is taken. Registering a handler twice keeps
// one entry. Removing the last handler drops the event's entry. For example, adding handler 3 to
// "focus" twice gives listener_count("focus") == 1, and one removal then gives 0 with no entry
// left.
BridgeResponse AppModule::change_listeners(ModuleCall& call, bool add) {
  Arguments args(call);
  auto event = args.string("event");
  if (!event) return argument_failure(event.error());
  if (auto ok = validate_event_name(*event); !ok)
    return argument_failure(args.invalid("event", ok.error().message));
  auto handler = args.u32("handler");
  if (!handler) return argument_failure(handler.error());
  std::lock_guard guard(app_listeners_lock_);
  if (add) {
    listeners_[*event].insert(*handler);
  } else if (auto it = listeners_.find(*event); it != listeners_.end()) {
    it->second.erase(*handler);
    if (it->second.empty()) listeners_.erase(it);
  }
  // Also answers null when the event or handler was never registered.
  return json_answer(nullptr);
}

std::size_t AppModule::listener_count(const std::string& event) const {
  std::lock_guard guard(app_listeners_lock_);
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace kestrova
