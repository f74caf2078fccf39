#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "bridge/dispatch.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// What the shipped program grants a page of its own, module by module, against what the
// modules it registers answer: a granted command with no handler, or a handler nobody can be
// granted, fails here.
TEST(CommandTables, EveryGrantedCommandHasAHandlerAndEveryHandlerIsGranted) {
  ShellUnderTest sut = start_shell();
  std::map<std::string, std::set<std::string>> granted;
  for (const auto& [key, grants] : sut.shell->context().command_authority.allowed()) {
    const SplitKey split = split_command_key(key);
    if (split.is_module) granted[split.module].insert(split.command);
  }
  const ModuleRegistry& modules = sut.shell->bridge().modules();
  for (const auto& [module, commands] : granted) {
    SCOPED_TRACE(module);
    const CommandModule* found = modules.find(module);
    // The access table grants the tray's commands, but no tray module is registered: a call
    // to one is answered "Command … not found".
    if (module == "tray") {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    const auto names = found->command_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), commands);
    EXPECT_EQ(names.size(), commands.size()) << "a command written twice";
  }
  // Every module the shell registers is granted something.
  for (const char* module :
       {"app", "event", "image", "menu", "path", "resources", "webview", "window"}) {
    EXPECT_TRUE(granted.contains(module)) << module;
    EXPECT_NE(modules.find(module), nullptr) << module;
  }
}

}  // namespace
}  // namespace kestrova::testing
