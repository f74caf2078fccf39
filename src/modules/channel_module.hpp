#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/answers.hpp"
#include "bridge/dispatch.hpp"

namespace kestrova {

// The channel module: serves the fetch of parked answers to any page.
class ChannelModule : public CommandModule {
 public:
  explicit ChannelModule(ParkedAnswerStore& store) : store_(store) {}
  bool handle(ModuleCall& call) override;
  bool takes_body(std::string_view command) const override;
  std::vector<std::string> command_names() const override {
    return {std::string(kChannelFetchName)};
  }

 private:
  ParkedAnswerStore& store_;
};

}  // namespace kestrova
