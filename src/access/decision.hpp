#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/command_authority.hpp"
#include "call/caller.hpp"
#include "call/request.hpp"
#include "settings/app_settings.hpp"

namespace kestrova {

// Whether the calling page is the program's own (local) or anything else (remote).
struct PageOrigin {
  bool local = false;
  std::optional<Url> remote_url;  // a copy of the page URL when remote
};

PageOrigin classify_page(const Url& page_url, const BuildSettings& build);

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

struct DecisionContext {
  const CommandAuthority& authority;
  const BuildSettings& build;
  const std::string& expected_invoke_key;
};

// What happens to one call, decided once before any body is read.
struct DropCall {  // wrong invoke key: a line on standard error (never the key) and no answer
  std::string diagnostic;
};
struct RefuseCall {  // answered with this failure text; no handler runs
  std::string message;
};
struct PermitCall {  // allowed: for the named module, with the grants that allowed it
  std::string module;
  std::string command;  // the command name after the first "|"
  std::vector<CommandGrant> grants;
  std::string window_label;
};
using CallDecision = std::variant<DropCall, RefuseCall, PermitCall>;

// Invoke key, page origin, grants and gate, in that order, from what the call says of itself:
// its command, the address of the page that made it and the invoke key it carries. Which
// modules exist is not the decision's business; a permitted call may still find none.
CallDecision decide(const DecisionContext& context, const CallerIdentity& caller,
                    const std::string& command, const Url& page_url, std::string_view invoke_key);

// The received invoke key as standard error shows it: control characters and bytes that are
// not UTF-8 as escapes, at most 200 characters of it, then how much was cut.
std::string printable_received_key(std::string_view received);

}  // namespace kestrova
