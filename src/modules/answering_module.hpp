#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "access/decision.hpp"

namespace kestrova {

// A success answer holding the value as JSON.
inline JsonAnswer json_answer(const nlohmann::json& value) {
  return JsonAnswer{value.dump()};
}

// A module that answers each command of a fixed list at once, on the calling thread; any
// other command it leaves alone ("does not handle").
class AnsweringModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    if (!commands_.contains(call.command)) return false;
    call.responder.respond(answer(call));
    return true;
  }

 protected:
  explicit AnsweringModule(std::initializer_list<std::string_view> commands)
      : commands_(commands.begin(), commands.end()) {}
  // Called only for a command of the list.
  virtual BridgeResponse answer(ModuleCall& call) = 0;

 private:
  std::set<std::string, std::less<>> commands_;
};

}  // namespace kestrova
