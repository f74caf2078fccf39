/*
 * Routes a bridge call through the access decision to a registered command module, then carries it
 * out. route_call turns the decision into a RoutedCall without touching the responder; carry_out
 * then writes a diagnostic, answers a refusal, or hands the module a ModuleCall that holds the
 * responder. dispatch_call runs both steps in order. Keeping them apart lets a caller learn
 * takes_body from the routed call before it reads any body.
 */
#include "bridge/dispatch.hpp"

namespace kestrova {

void ModuleRegistry::add(std::string name, std::shared_ptr<CommandModule> module) {
  // Adding a name that is already present replaces the earlier module.
  modules_[std::move(name)] = std::move(module);
}

CommandModule* ModuleRegistry::find(std::string_view name) const {
  auto it = modules_.find(name);
  // The pointer is borrowed: the registry's shared_ptr keeps the module alive.
  return it == modules_.end() ? nullptr : it->second.get();
}

RoutedCall route_call(const DispatchContext& context, const CallerIdentity& caller,
                      const BridgeRequest& request) {
  CallDecision decision =
      decide(context.access, caller, request.command, request.page_url, request.invoke_key);
  // A drop or a refusal from the decision passes through unchanged; only a permit goes on to the
  // module lookup.
  if (auto* drop = std::get_if<DropCall>(&decision)) return std::move(*drop);
  if (auto* refuse = std::get_if<RefuseCall>(&decision)) return std::move(*refuse);
  auto& permit = std::get<PermitCall>(decision);
  CommandModule* module = context.modules.find(permit.module);
  if (!module) return RefuseCall{"Command " + permit.command + " not found"};
  // Asked while routing, so the result tells the caller whether to read the body before carry_out
  // runs.
  const bool takes_body = module->takes_body(permit.command);
  return RunCall{module, std::move(permit.command), std::move(permit.grants),
                 std::move(permit.window_label), takes_body};
}

void carry_out(const DispatchContext& context, const CallerIdentity& caller, RoutedCall routed,
               BridgeRequest request, Responder responder) {
  if (auto* drop = std::get_if<DropCall>(&routed)) {
    context.diagnostics.write(drop->diagnostic);
    return;  // dropped: the responder goes unanswered on purpose
  }
  if (auto* refuse = std::get_if<RefuseCall>(&routed)) {
    responder.respond(failure(std::move(refuse->message)));
    return;
  }
  auto& run = std::get<RunCall>(routed);
  // The request and responder move into the call; from here the responder belongs to the module if
  // it takes the call.
  ModuleCall call{run.command,
                  std::move(request),
                  std::move(run.grants),
                  caller.webview_label,
                  std::move(run.window_label),
                  std::move(responder),
                  caller.document_generation};
  if (!run.module->handle(call)) {
    // Not taken: the responder is still the call's.
    call.responder.respond(failure("Command " + call.command + " not found"));
  }
}

void dispatch_call(const DispatchContext& context, const CallerIdentity& caller,
                   BridgeRequest request, Responder responder) {
  RoutedCall routed = route_call(context, caller, request);
  carry_out(context, caller, std::move(routed), std::move(request), std::move(responder));
}

}  // namespace kestrova
