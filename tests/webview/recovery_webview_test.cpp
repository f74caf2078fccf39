#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "support/processes.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// The pids of this process's WebKit web processes.
std::vector<int> web_processes() {
  return living_descendants_named("WebKitWebProces");
}

TEST(Recovery, APageWhoseWebProcessIsKilledComesBack) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/shop");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  ASSERT_TRUE(run_script(sut.view(), "window.marker = 'old page'; return 1").ok);
  auto victims = web_processes();
  ASSERT_FALSE(victims.empty());
  for (int pid : victims) kill(pid, SIGKILL);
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
    for (int pid : victims) kill(pid, SIGKILL);
    const std::string expected = death < 4 ? "Kestrova is loading." : "The page stopped working";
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
