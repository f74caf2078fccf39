#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

#include "glib/boxed.hpp"
#include "support/failure_report.hpp"

namespace kestrova {

// Runs `body` and turns an exception that would otherwise unwind into C code into the
// program's failure report.
template <typename Body>
auto guard_callback(Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    fail_and_exit(std::string("unexpected exception in a callback: ") + e.what());
  } catch (...) {
    fail_and_exit("unexpected exception in a callback");
  }
}

// The one road to the main thread: queues `work` on the default main context, always
// asynchronously, so posted work of one priority runs in the order it was posted. The boxed
// callable is freed even if it never runs.
template <typename Work>
void post_to_main(Work&& work, int priority = G_PRIORITY_DEFAULT) {
  using Box = std::decay_t<Work>;
  auto* box = new Box(std::forward<Work>(work));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        guard_callback([data] { (*static_cast<Box*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      box, &delete_boxed<Box>);
}

// Queues `work` on the default main context to run once `delay` has passed.
template <typename Work>
void post_to_main_after(std::chrono::milliseconds delay, Work&& work) {
  using Box = std::decay_t<Work>;
  auto* box = new Box(std::forward<Work>(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        guard_callback([data] { (*static_cast<Box*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      box, &delete_boxed<Box>);
}

// Runs `work` now when the caller is the main thread (it owns the default main context),
// and queues it there otherwise.
template <typename Work>
void run_on_main(Work&& work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  post_to_main(std::forward<Work>(work));
}

}  // namespace kestrova
