#include <gtest/gtest.h>

#include <thread>

#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// The loop ends with status 1, and does nothing else, when another thread holds the main
// context.
TEST(ShellLifecycleMainContext, RunEndsWithStatusOneWhenTheMainContextIsTaken) {
  auto context = build_launch_context(embedded_asset_table(), shipped_context_inputs());
  int argc = 1;
  char arg0[] = "t";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  auto shell = Shell::start(*ApplicationBuilder::create(), std::move(*context), &argc, &argv);
  std::atomic<bool> taken = false, release = false;
  std::thread holder([&] {
    g_main_context_acquire(g_main_context_default());
    taken = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_main_context_release(g_main_context_default());
  });
  while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(shell->run(), 1);
  EXPECT_EQ(shell->window_count(), 0u);  // no window was created
  release = true;
  holder.join();
}

// Closing follows the close rule: a listener keeps the window open, and without one the
// window goes, the table empties and the loop ends with status 0.
TEST(ShellLifecycleClose, CloseIsPreventedOnlyWhileAListenerAsksForIt) {
  auto context = build_launch_context(embedded_asset_table(), shipped_context_inputs());
  int argc = 1;
  char arg0[] = "t";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  int asked = 0;
  bool listening = true;
  ShellHooks hooks;
  Shell* raw = nullptr;
  hooks.close_prevented_by_listener = [&](const std::string& label) {
    EXPECT_EQ(label, "main");
    if (++asked == 1) {
      // Once the first request has been answered, the page stops listening and the user asks
      // again.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer step) -> gboolean {
            (*static_cast<std::function<void()>*>(step))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>([&] {
            EXPECT_NE(raw->window("main"), nullptr);  // still open
            listening = false;
            raw->request_close("main");
          }),
          +[](gpointer step) { delete static_cast<std::function<void()>*>(step); });
    }
    return listening;
  };
  hooks.on_windows_created = [&](Shell& shell) {
    raw = &shell;
    ASSERT_NE(shell.window("main"), nullptr);
    shell.request_close("main");  // asked as the user would; the listener keeps the window
  };
  auto shell = Shell::start(*ApplicationBuilder::create(), std::move(*context), &argc, &argv,
                            std::move(hooks));
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(shell->window_count(), 0u);
  EXPECT_EQ(raw, shell.get());
}

}  // namespace
}  // namespace kestrova::testing
