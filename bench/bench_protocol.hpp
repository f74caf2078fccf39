// What both benchmark programs share: the UI thread's stall meter, and the long session's
// handshake with the runner (which reads the processes' memory at each point).
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

// The UI thread's longest stall while it lives: a 10 ms GLib timer's worst lateness.
class StallMeter {
 public:
  StallMeter() : last_(std::chrono::steady_clock::now()) {
    source_ = g_timeout_add(
        10,
        +[](gpointer self) -> gboolean {
          static_cast<StallMeter*>(self)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;
  double worst_ms() const { return worst_ms_; }

 private:
  void tick() {
    auto now = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> late = now - last_ - std::chrono::milliseconds(10);
    worst_ms_ = std::max(worst_ms_, late.count());
    last_ = now;
  }
  std::chrono::steady_clock::time_point last_;
  double worst_ms_ = 0;
  guint source_ = 0;
};

// Tells the runner a point of the long session is reached ("navigations 50") and waits until
// it has read the memory figures: the runner answers with one line on standard input.
inline void memory_point(const std::string& what) {
  std::printf("point %s\n", what.c_str());
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) std::exit(3);  // the runner has gone
}

// The long session's shape: navigations over the heavy pages, then calls from one page.
inline constexpr int kNavigations = 500;
inline constexpr int kNavigationsPerPoint = 50;
inline constexpr int kHeavyPages = 5;
inline constexpr int kCalls = 100000;
inline constexpr int kCallsPerPoint = 10000;

inline std::string heavy_page(const std::string& base, int navigation) {
  return base + "heavy/" + std::to_string(navigation % kHeavyPages);
}

}  // namespace bench
