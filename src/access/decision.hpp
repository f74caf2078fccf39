#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/command_authority.hpp"
#include "access/request.hpp"
#include "settings/app_settings.hpp"
#include "support/line_throttle.hpp"

namespace kestrova {

// Whether the calling page is the program's own (local) or anything else (remote).
struct PageOrigin {
  bool local = false;
  std::optional<Url> remote_url;  // a copy of the page URL when remote
};

PageOrigin classify_page(const Url& page_url, const BuildSettings& build);

// Who called: the web view's label, the label of the window holding it, and which of the web
// view's documents made the call (its commit generation), resolved once where the call enters.
struct CallerIdentity {
  std::string webview_label;
  std::function<std::string()> read_window_label;
  std::uint64_t document_generation = 0;
};

// The grants that let this caller run this command, or absent.
std::optional<std::vector<CommandGrant>> resolve_grants(const CommandAuthority& authority,
                                                        const std::string& key,
                                                        const CallerIdentity& caller,
                                                        const PageOrigin& origin);

struct SplitKey {
  bool is_module = false;
  std::string module;   // for module commands
  std::string command;  // the command name after the first "|"
};

SplitKey split_command_key(std::string_view key);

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

struct DecisionContext {
  const CommandAuthority& authority;
  const BuildSettings& build;
  const std::string& expected_invoke_key;
  const ModuleRegistry& modules;
  LineThrottle& diagnostics;  // standard error in the program, a few lines a second
};

// What happens to one call, decided once before any body is read.
struct DropCall {  // wrong invoke key: a line on standard error (never the key) and no answer
  std::string diagnostic;
};
struct RefuseCall {  // answered with this failure text; no handler runs
  std::string message;
};
struct RunCall {  // handed to a module with the grants that allowed it
  CommandModule* module = nullptr;
  std::string command;  // the command name after the first "|"
  std::vector<CommandGrant> grants;
  std::string window_label;
  bool takes_body = false;  // whether the module reads the call's body
};
using CallDecision = std::variant<DropCall, RefuseCall, RunCall>;

// Invoke key, page origin, grants, gate and the module's name, in that order. Reads only the
// call's command, page URL and invoke key.
CallDecision decide(const DecisionContext& context, const CallerIdentity& caller,
                    const BridgeRequest& request);

// Carries a decision out: the line on standard error, the refusal, or the module's run. The
// outcome reaches the page through the responder, or not at all for a dropped call.
void carry_out(const DecisionContext& context, const CallerIdentity& caller, CallDecision decision,
               BridgeRequest request, Responder responder);

// Both in one step, for calls whose body is already read.
void decide_call(const DecisionContext& context, const CallerIdentity& caller,
                 BridgeRequest request, Responder responder);

// The received invoke key as standard error shows it: control characters and bytes that are
// not UTF-8 as escapes, at most 200 characters of it, then how much was cut.
std::string printable_received_key(std::string_view received);

}  // namespace kestrova
