/*
 * Tracks which match, counted from 1, the find bar shows among WebKit's match count, moving
 * circularly like WebKit's wrap-around search.
 */
#include "webview/find_bar.hpp"

namespace kestrova {

void FindPosition::counted(std::size_t matches) {
  counted_ = true;
  count_ = matches;
  if (count_ == 0)
    shown_ = 0;
  else if (shown_ == 0 || shown_ > count_)
    shown_ = 1;
}

void FindPosition::next() {
  // Example: with 3 matches, 3 goes to 1.
  if (count_ > 0) shown_ = shown_ % count_ + 1;
}

void FindPosition::previous() {
  if (count_ > 0) shown_ = shown_ <= 1 ? count_ : shown_ - 1;
}

std::string FindPosition::text() const {
  if (!counted_) return {};
  if (count_ == 0) return "No matches";
  return std::to_string(shown_) + " of " + std::to_string(count_);
}

}  // namespace kestrova
