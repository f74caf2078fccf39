#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// A process's name and parent, from /proc.
bool read_stat(pid_t pid, std::string& name, pid_t& parent) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  return static_cast<bool>(rest >> state >> parent);
}

// The pids of this process's WebKit web processes, also those started inside the sandbox
// (bubblewrap between them and this process).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    std::string name;
    pid_t parent = 0;
    if (pid <= 0 || !read_stat(pid, name, parent) || !name.starts_with("WebKitWebProces")) continue;
    while (parent > 1 && parent != getpid() && read_stat(parent, name, parent)) {
    }
    if (parent == getpid()) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

TEST(Recovery, APageWhoseWebProcessIsKilledComesBack) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/shop");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  ASSERT_TRUE(run_script(sut.view(), "window.marker = 'old page'; return 1").ok);
  auto victims = web_processes();
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  // The page is loaded again in a new web process, at the same address.
  EXPECT_TRUE(wait_until(
      [&] {
        if (webkit_web_view_is_loading(sut.view())) return false;
        auto r = run_script(sut.view(), "return [document.body.innerText, typeof window.marker]");
        return r.ok && r.json == "[\"Kestrova is loading.\",\"undefined\"]";
      },
      std::chrono::seconds(30)));
  EXPECT_STREQ(webkit_web_view_get_uri(sut.view()), "webhost://localhost/shop");
}

// A page that keeps killing its process is loaded again three times in a minute; then the
// program's own page says the page stopped working, with no promise of a retry.
TEST(RecoveryBudget, APageThatKeepsDyingGetsHonestWords) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/shop");
  auto page_text = [&] {
    auto r = run_script(sut.view(), "return document.body.innerText");
    return r.ok ? nlohmann::json::parse(r.json).get<std::string>() : std::string();
  };
  for (int death = 1; death <= 4; ++death) {
    SCOPED_TRACE(death);
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
    ASSERT_TRUE(run_script(sut.view(), "window.marker = 1; return 1").ok);
    auto victims = web_processes();
    ASSERT_FALSE(victims.empty());
    for (pid_t pid : victims) kill(pid, SIGKILL);
    const std::string expected =
        death < 4 ? "Kestrova is loading." : "The page stopped working";
    ASSERT_TRUE(wait_until(
        [&] {
          if (webkit_web_view_is_loading(sut.view())) return false;
          auto r = run_script(sut.view(), "return typeof window.marker");
          return r.ok && r.json == "\"undefined\"" && page_text().find(expected) == 0;
        },
        std::chrono::seconds(30)))
        << page_text();
  }
  const std::string text = page_text();
  EXPECT_NE(text.find("not a network problem"), std::string::npos) << text;
  EXPECT_EQ(text.find("tries again"), std::string::npos) << text;
  EXPECT_STREQ(webkit_web_view_get_uri(sut.view()), "webhost://localhost/shop");
}

}  // namespace
}  // namespace kestrova::testing
