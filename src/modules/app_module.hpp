#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "access/decision.hpp"
#include "settings/app_settings.hpp"

namespace kestrova {

// The application's identity, and application-level listeners.
class AppModule : public CommandModule {
 public:
  AppModule(const AppSettings& settings, const ProgramInfo& program)
      : settings_(settings), program_(program) {}
  bool handle(ModuleCall& call) override;

  std::size_t listener_count(const std::string& event) const;

 private:
  BridgeResponse run(ModuleCall& call);

  const AppSettings& settings_;
  const ProgramInfo& program_;
  mutable std::mutex app_listeners_lock_;  // guards listeners_
  std::map<std::string, std::set<std::uint32_t>> listeners_;
};

}  // namespace kestrova
