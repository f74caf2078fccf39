#include "modules/app_module.hpp"

#include "bridge/arguments.hpp"
#include "bridge/events.hpp"
#include "settings/deployment.hpp"

namespace kestrova {

BridgeResponse AppModule::answer(ModuleCall& call) {
  const std::string& c = call.command;
  if (c == "version") return json_answer(program_.version.to_string());
  if (c == "name") return json_answer(program_.name);
  if (c == "webhost_version") return json_answer(std::string(deployment::kShellVersion));
  if (c == "identifier") return json_answer(settings_.identifier);
  if (c == "supports_multiple_windows") return json_answer(true);
  if (c == "bundle_type") {
    auto name = bundle_type_name(bundle_marker_code());
    return name ? json_answer(std::string(*name)) : json_answer(nullptr);
  }
  Arguments args(call);
  auto event = args.string("event");
  if (!event) return argument_failure(event.error());
  if (auto ok = validate_event_name(*event); !ok)
    return argument_failure(args.invalid("event", ok.error().message));
  auto handler = args.u32("handler");
  if (!handler) return argument_failure(handler.error());
  std::lock_guard guard(app_listeners_lock_);
  if (c == "register_listener") {
    listeners_[*event].insert(*handler);
  } else {
    auto it = listeners_.find(*event);
    if (it != listeners_.end()) {
      it->second.erase(*handler);
      if (it->second.empty()) listeners_.erase(it);
    }
  }
  return json_answer(nullptr);
}

std::size_t AppModule::listener_count(const std::string& event) const {
  std::lock_guard guard(app_listeners_lock_);
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace kestrova
