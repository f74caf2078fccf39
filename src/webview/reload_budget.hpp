#pragma once

#include <chrono>
#include <deque>

namespace kestrova {

// How often a web view whose web process died may be reloaded: at most three times in any
// minute, so a page that kills its process on load cannot keep the program busy for ever.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReloadsPerWindow = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // True (and counted) when a reload may happen now.
  bool try_spend(Clock::time_point now = Clock::now()) {
    while (!spent_.empty() && now - spent_.front() >= kWindow) spent_.pop_front();
    if (static_cast<int>(spent_.size()) >= kReloadsPerWindow) return false;
    spent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> spent_;
};

}  // namespace kestrova
