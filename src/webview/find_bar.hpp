#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

// Where the find bar stands among the matches of its text: which one is shown, of how many.
// WebKit moves through the matches with wrap-around and reports how many there are; the
// position is kept here.
class FindPosition {
 public:
  void new_search() { shown_ = 0, count_ = 0, counted_ = false; }
  void counted(std::size_t matches);
  void next();
  void previous();
  // "3 of 12", "No matches", or nothing before the count comes.
  std::string text() const;

 private:
  std::size_t shown_ = 0;  // from 1; 0 while nothing is shown
  std::size_t count_ = 0;
  bool counted_ = false;
};

}  // namespace kestrova
