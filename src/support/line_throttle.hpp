#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrova {

// Lines that pages can cause, written at a bounded rate: the first few of each second go out,
// the rest are counted and summed up in one line ("… and 19995 more refused calls"), so a
// page cannot flood standard error or the desktop's journal.
class LineThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // `held_first` runs when a second's first line is held back: whoever owns the throttle then
  // arranges `flush` about a second later, so the sum is written even if no line follows.
  LineThrottle(std::ostream& out, std::string held_noun, std::size_t lines_per_second = 5,
               std::function<void()> held_first = {});

  // Writes the line (a newline is added), or counts it.
  void write(std::string_view line, Clock::time_point now = Clock::now());
  // Writes the sum of the lines held back, if any.
  void flush();

 private:
  void flush_locked();

  std::ostream& out_;
  const std::string held_noun_;
  const std::size_t lines_per_second_;
  const std::function<void()> held_first_;
  std::mutex counts_lock_;  // guards the counts below
  Clock::time_point second_start_{};
  std::size_t written_ = 0;
  std::size_t held_ = 0;
};

}  // namespace kestrova
