#include "modules/event_module.hpp"

namespace kestrova {

namespace {

// The `event` argument, a valid event name, or the failure that answers the call.
expected<std::string, BridgeResponse> read_event(const Arguments& args) {
  auto event = args.string("event");
  if (!event) return unexpected(argument_failure(event.error()));
  if (auto ok = validate_event_name(*event); !ok)
    return unexpected(argument_failure(args.invalid("event", ok.error().message)));
  return std::move(*event);
}

// The `target` argument, or the failure that answers the call.
expected<EmitTarget, BridgeResponse> read_target(const Arguments& args) {
  auto value = args.value("target");
  if (!value) return unexpected(argument_failure(value.error()));
  auto target = decode_emit_target(**value);
  if (!target) return unexpected(argument_failure(args.invalid("target", target.error().message)));
  return std::move(*target);
}

}  // namespace

const CommandTable<EventModule::Command>& EventModule::commands() {
  static const CommandTable<Command> table{{
      {"listen", &EventModule::listen},
      {"unlisten", &EventModule::unlisten},
      {"emit", &EventModule::emit},
      {"emit_to", &EventModule::emit_to},
  }};
  return table;
}

bool EventModule::handle(ModuleCall& call) {
  if (!commands().find(call.command)) return false;
  auto outlet = outlet_of_(call.webview_label);
  submit_([this, call = std::move(call), outlet]() mutable {
    BridgeResponse response = run(call, outlet.get());
    call.responder.respond(std::move(response));
  });
  return true;
}

BridgeResponse EventModule::run(ModuleCall& call, ScriptOutlet* outlet) {
  const Command* command = commands().find(call.command);
  if (!command) return failure("Command " + call.command + " not found");
  Arguments args(call);
  return (this->**command)(call, args, outlet);
}

BridgeResponse EventModule::listen(ModuleCall& call, const Arguments& args, ScriptOutlet* outlet) {
  auto event = read_event(args);
  if (!event) return std::move(event.error());
  auto target = read_target(args);
  if (!target) return std::move(target.error());
  auto handler = args.u32("handler");
  if (!handler) return argument_failure(handler.error());
  // A page restored from the back/forward cache registers its listeners again under the ids
  // they had, named in the bridge's own header; any other listen gets a new id (an `eventId`
  // among the arguments is not listen's and is ignored).
  std::optional<EventId> earlier;
  if (auto header = call.request.headers.get(kEventIdHeader)) {
    earlier = parse_decimal_u32(*header);
    if (!earlier) return failure("invalid " + std::string(kEventIdHeader) + " header");
  }
  const EventId id = earlier ? *earlier : next_event_id();
  // Added only while the calling document is still the web view's: a listen that a commit
  // overtook must not keep registrations (or the window) alive for a page that has gone.
  const bool added = earlier ? hub_.listeners().readd(call.webview_label, call.document_generation,
                                                      *event, id, *target)
                             : hub_.listeners().add(call.webview_label, call.document_generation,
                                                    *event, id, *target);
  if (!added && earlier) return failure("event id " + std::to_string(id) + " is not the page's");
  // The page's table is filled by a script of the same document (the outlet checks it).
  if (added && outlet) outlet->evaluate(listen_script(*event, id, *handler, *target));
  return JsonAnswer{std::to_string(id)};
}

BridgeResponse EventModule::unlisten(ModuleCall&, const Arguments& args, ScriptOutlet*) {
  auto event = read_event(args);
  if (!event) return std::move(event.error());
  auto id = args.u32("eventId");
  if (!id) return argument_failure(id.error());
  hub_.listeners().remove(*event, *id);
  return JsonAnswer{"null"};
}

BridgeResponse EventModule::emit(ModuleCall&, const Arguments& args, ScriptOutlet*) {
  auto event = read_event(args);
  if (!event) return std::move(event.error());
  auto payload = args.optional_value("payload");
  if (!payload) return argument_failure(payload.error());
  hub_.emit(EmitFilter::to_all(), *event, *payload ? **payload : nlohmann::json(nullptr));
  return JsonAnswer{"null"};
}

BridgeResponse EventModule::emit_to(ModuleCall&, const Arguments& args, ScriptOutlet*) {
  auto target = read_target(args);
  if (!target) return std::move(target.error());
  auto event = read_event(args);
  if (!event) return std::move(event.error());
  auto payload = args.optional_value("payload");
  if (!payload) return argument_failure(payload.error());
  hub_.emit(target->kind == EmitTarget::Kind::any ? EmitFilter::to_all() : EmitFilter::to(*target),
            *event, *payload ? **payload : nlohmann::json(nullptr));
  return JsonAnswer{"null"};
}

}  // namespace kestrova
