#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/command_table.hpp"
#include "bridge/dispatch.hpp"
#include "support/json_text.hpp"

namespace kestrova {

// A success answer holding the value as JSON.
inline JsonAnswer json_answer(const nlohmann::json& value) {
  return JsonAnswer{json_text(value)};
}

// A module whose commands are one table, `Self::commands()`: each handler answers on the
// calling thread, or takes the call's responder to answer later and gives nothing. A command
// not in the table is left alone ("does not handle").
template <typename Self>
class AnsweringModule : public CommandModule {
 public:
  using Handler = std::function<std::optional<BridgeResponse>(Self&, ModuleCall&)>;
  using Table = CommandTable<Handler>;

  bool handle(ModuleCall& call) override {
    const Handler* handler = Self::commands().find(call.command);
    if (!handler) return false;
    if (auto response = (*handler)(static_cast<Self&>(*this), call))
      call.responder.respond(std::move(*response));
    return true;
  }
  std::vector<std::string> command_names() const override { return Self::commands().names(); }
};

}  // namespace kestrova
