#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/command_table.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "support/worker_pool.hpp"

namespace kestrova {

// The event module: listen, unlisten, emit and emit_to, run on the worker pool.
class EventModule : public CommandModule {
 public:
  // Runs a task off the main thread; `outlet_of` gives the calling web view's script outlet.
  using OutletOf = std::function<std::shared_ptr<ScriptOutlet>(const std::string& webview)>;
  EventModule(EventHub& hub, SubmitWork submit, OutletOf outlet_of)
      : hub_(hub), submit_(std::move(submit)), outlet_of_(std::move(outlet_of)) {}
  bool handle(ModuleCall& call) override;
  std::vector<std::string> command_names() const override { return commands().names(); }

  // The command itself, on whatever thread runs it.
  BridgeResponse run(ModuleCall& call, ScriptOutlet* outlet);

 private:
  // Each command reads its arguments in the order its table lists them.
  using Command = BridgeResponse (EventModule::*)(ModuleCall& call, const Arguments& args,
                                                  ScriptOutlet* outlet);
  static const CommandTable<Command>& commands();
  BridgeResponse listen(ModuleCall& call, const Arguments& args, ScriptOutlet* outlet);
  BridgeResponse unlisten(ModuleCall& call, const Arguments& args, ScriptOutlet* outlet);
  BridgeResponse emit(ModuleCall& call, const Arguments& args, ScriptOutlet* outlet);
  BridgeResponse emit_to(ModuleCall& call, const Arguments& args, ScriptOutlet* outlet);

  EventHub& hub_;
  SubmitWork submit_;
  OutletOf outlet_of_;
};

}  // namespace kestrova
