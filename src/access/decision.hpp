#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access/command_authority.hpp"
#include "bridge/request.hpp"
#include "settings/app_settings.hpp"

namespace kestrova {

inline constexpr std::string_view kChannelFetchKey = "plugin:__WEBHOST_CHANNEL__|fetch";

// Whether the calling page is the program's own (local) or anything else (remote).
struct PageOrigin {
  bool local = false;
  std::optional<Url> remote_url;  // a copy of the page URL when remote
};

PageOrigin classify_page(const Url& page_url, const BuildSettings& build);

// Who called: the web view's label, and the label of the window holding it, read under that
// window's lock.
struct CallerIdentity {
  std::string webview_label;
  std::function<std::string()> read_window_label;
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
};

// A built-in command module. `handle` either leaves the call alone and answers false (it does
// not handle that command), or takes the call's responder and answers it exactly once, now or
// later, from any thread.
class CommandModule {
 public:
  virtual ~CommandModule() = default;
  virtual bool handle(ModuleCall& call) = 0;
};

class ModuleRegistry {
 public:
  void add(std::string name, std::shared_ptr<CommandModule> module);
  CommandModule* find(std::string_view name) const;
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::map<std::string, std::shared_ptr<CommandModule>, std::less<>> modules_;
  std::vector<std::string> order_;
};

struct DecisionContext {
  const CommandAuthority& authority;
  const BuildSettings& build;
  const std::string& expected_invoke_key;
  const ModuleRegistry& modules;
  std::ostream& diagnostics;  // standard error in the program
};

// Whether the call would reach a handler: right invoke key, and through the gate. Nothing
// is written or answered; the bridge asks it before it reads a request body.
bool call_may_run(const DecisionContext& context, const CallerIdentity& caller,
                  const BridgeRequest& request);

// Decides one page call: invoke key, page origin, grants, gate, dispatch. The outcome reaches
// the page through the responder, or not at all for a wrong invoke key.
void decide_call(const DecisionContext& context, const CallerIdentity& caller,
                 BridgeRequest request, Responder responder);

}  // namespace kestrova
