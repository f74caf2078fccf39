/*
 * Declares AppModule, which serves identity commands and counts listeners per event.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "modules/answering_module.hpp"
#include "settings/app_settings.hpp"

namespace kestrova {

// The application's identity, and application-level listeners.
class AppModule : public AnsweringModule<AppModule> {
 public:
  AppModule(const AppSettings& settings, const ProgramInfo& program)
      : settings_(settings), program_(program) {}

  static const Table& commands();
  std::size_t listener_count(const std::string& event) const;

 private:
  BridgeResponse change_listeners(ModuleCall& call, bool add);

  // Held by reference: both objects must outlive the module.
  const AppSettings& settings_;
  const ProgramInfo& program_;
  // Mutable so the const listener_count can lock it.
  mutable std::mutex app_listeners_lock_;  // guards listeners_
  std::map<std::string, std::set<std::uint32_t>> listeners_;
};

}  // namespace kestrova
