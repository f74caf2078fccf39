/*
 * The counts are kept per one-second window under counts_lock_. write prints lines up to the
 * window's limit and counts the rest. The held lines' sum is printed by flush, or by the next
 * window's first write.
 */
#include "support/line_throttle.hpp"

namespace kestrova {

LineThrottle::LineThrottle(std::ostream& out, std::string held_noun, std::size_t lines_per_second,
                           std::function<void()> held_first)
    : out_(out),
      held_noun_(std::move(held_noun)),
      lines_per_second_(lines_per_second),
      held_first_(std::move(held_first)) {}

void LineThrottle::write(std::string_view line, Clock::time_point now) {
  bool first_held = false;
  {
    std::lock_guard guard(counts_lock_);
    // written_ == 0 also opens a window on the very first call, while second_start_ still holds
    // the clock's epoch.
    if (written_ == 0 || now - second_start_ >= std::chrono::seconds(1)) {
      flush_locked();
      second_start_ = now;
      written_ = 0;
    }
    if (written_ < lines_per_second_) {
      ++written_;
      out_ << line << '\n';
      out_.flush();
      return;
    }
    first_held = ++held_ == 1;
  }
  // The callback runs after the lock is released, so it can call flush without deadlocking on the
  // non-recursive mutex.
  if (first_held && held_first_) held_first_();
}

void LineThrottle::flush() {
  std::lock_guard guard(counts_lock_);
  flush_locked();
}

void LineThrottle::flush_locked() {
  if (held_ == 0) return;
  out_ << "\u2026 and " << held_ << " more " << held_noun_ << '\n';
  out_.flush();
  held_ = 0;
}

}  // namespace kestrova
