#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/decision.hpp"
#include "call/caller.hpp"
#include "call/request.hpp"
#include "support/line_throttle.hpp"

namespace kestrova {

// A call handed to a module: the command name (without module), the request, the grants that
// allowed it and its responder.
struct ModuleCall {
  std::string command;
  BridgeRequest request;
  std::vector<CommandGrant> grants;
  std::string webview_label;
  std::string window_label;
  Responder responder;
  std::uint64_t document_generation = 0;  // the calling document, as the caller was resolved
};

// A built-in command module. `handle` either leaves the call alone and answers false (it does
// not handle that command), or takes the call's responder and answers it exactly once, now or
// later, from any thread.
class CommandModule {
 public:
  virtual ~CommandModule() = default;
  virtual bool handle(ModuleCall& call) = 0;
  // Whether the command reads the call's body; a request body is never read for one that
  // does not.
  virtual bool takes_body(std::string_view /*command*/) const { return true; }
  // The commands it answers, from its command table (held against the catalogue's grants).
  virtual std::vector<std::string> command_names() const { return {}; }
};

class ModuleRegistry {
 public:
  void add(std::string name, std::shared_ptr<CommandModule> module);
  CommandModule* find(std::string_view name) const;

 private:
  std::map<std::string, std::shared_ptr<CommandModule>, std::less<>> modules_;
};

struct DispatchContext {
  DecisionContext access;
  const ModuleRegistry& modules;
  LineThrottle& diagnostics;  // standard error in the program, a few lines a second
};

// A permitted call with the module that will run it.
struct RunCall {
  CommandModule* module = nullptr;
  std::string command;  // the command name after the first "|"
  std::vector<CommandGrant> grants;
  std::string window_label;
  bool takes_body = false;  // whether the module reads the call's body
};
using RoutedCall = std::variant<DropCall, RefuseCall, RunCall>;

// The decision, then the module it names: a permitted call for a module that does not exist
// is refused as not found. Reads only the call's command, page URL and invoke key.
RoutedCall route_call(const DispatchContext& context, const CallerIdentity& caller,
                      const BridgeRequest& request);

// Carries a routed call out: the line on standard error, the refusal, or the module's run. The
// outcome reaches the page through the responder, or not at all for a dropped call.
void carry_out(const DispatchContext& context, const CallerIdentity& caller, RoutedCall routed,
               BridgeRequest request, Responder responder);

// Both in one step, for calls whose body is already read.
void dispatch_call(const DispatchContext& context, const CallerIdentity& caller,
                   BridgeRequest request, Responder responder);

}  // namespace kestrova
