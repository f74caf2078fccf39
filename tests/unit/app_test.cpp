/*
 * Tests that the launch context is built on its own thread, and that invoke keys are well formed.
 * build_context_on_thread fills an optional probe with the thread's name and stack size. It
 * returns either a LaunchContext or ContextBuildFailed. Failures are written to stderr naming the
 * builder thread.
 */
#include <gtest/gtest.h>

#include "app/context_thread.hpp"
#include "app/invoke_key.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrova {
namespace {

TEST(ContextThread, BuildsTheWholeContextOnANamedThreadWithAnEightMebibyteStack) {
  ContextThreadProbe probe;
  ContextOutcome outcome =
      build_context_on_thread(embedded_asset_table(), shipped_context_inputs(), &probe);
  EXPECT_EQ(probe.name, "generated webho");
  EXPECT_EQ(probe.name.size(), 15u);
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(probe.stack_size, 8u * 1024 * 1024);
  ASSERT_TRUE(std::holds_alternative<LaunchContext>(outcome));
  const auto& context = std::get<LaunchContext>(outcome);
  EXPECT_EQ(context.settings.app.windows.size(), 1u);
  ASSERT_TRUE(context.page_content);
  EXPECT_TRUE(context.page_content->get("/index.html").has_value());
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  EXPECT_EQ(context.program_info.name, "Kestrova");
  // The shipped inputs yield one window, a page table holding /index.html, a 4096-byte RGBA icon
  // and 92 allowed commands.
  EXPECT_EQ(context.command_authority.allowed().size(), 92u);
}

TEST(ContextThread, AFailedBuildIsReportedByTheBuilderThread) {
  struct Case {
    const char* what;
    ContextInputs inputs;
  };
  // Each input breaks one thing: a store URL that cannot parse, a two-part version, and a label
  // pattern with an unclosed bracket.
  ContextInputs bad_url, bad_version, bad_pattern;
  bad_url.settings.store_url = "not a url";
  bad_version.settings.version = "1.0";
  bad_pattern.window_label_pattern = "[main";
  for (auto& c :
       {Case{"url", bad_url}, Case{"version", bad_version}, Case{"pattern", bad_pattern}}) {
    // Captured because the builder thread reports the failure on stderr.
    testing::internal::CaptureStderr();
    ContextOutcome outcome = build_context_on_thread(embedded_asset_table(), c.inputs);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::holds_alternative<ContextBuildFailed>(outcome)) << c.what;
    EXPECT_NE(err.find("thread 'generated webho'"), std::string::npos) << err;
  }
}

// Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes. Two calls must differ.
TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  auto a = generate_invoke_key().value();
  auto b = generate_invoke_key().value();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : a) EXPECT_NE(alphabet.find(c), std::string::npos);
}

}  // namespace
}  // namespace kestrova
