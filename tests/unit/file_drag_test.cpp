#include <gtest/gtest.h>

#include <sstream>

#include "webview/file_drag.hpp"

namespace kestrova {
namespace {

// Runs a drag written as steps and writes what each step did: "+" when the step is ours
// (WebKit does not see it), "-" when it is left to WebKit, then any report with its files.
//   move / move-own / move-bare  motion of a drag from outside offering a URI list / one the
//                                page started / one offering no URI list
//   drop / drop-own              the same for a drop
//   files / links                the URI list arrives: two local files / one web address
//   leave                        a leave with nothing after it before it settles
//   leave-then                   a leave that settles only at the next "settle"
std::string run_drag(const std::string& steps) {
  FileDrag drag;
  std::optional<unsigned> pending;
  std::ostringstream trace;
  auto write = [&](const DragStep& step) {
    trace << (step.take ? '+' : '-');
    if (step.report) {
      static const char* names[] = {"enter", "over", "drop", "leave"};
      trace << names[static_cast<int>(step.report->phase)] << '(';
      for (std::size_t i = 0; i < step.report->paths.size(); ++i)
        trace << (i ? "," : "") << step.report->paths[i];
      trace << ')';
    }
    if (step.ask_for_uris) trace << '?';
    if (step.finish) trace << '!';
    trace << ' ';
  };
  const DragOffer outside{false, true}, own{true, true}, bare{false, false};
  std::istringstream in(steps);
  for (std::string word; in >> word;) {
    if (word == "move")
      write(drag.motion(1, 2, outside));
    else if (word == "move-own")
      write(drag.motion(1, 2, own));
    else if (word == "move-bare")
      write(drag.motion(1, 2, bare));
    else if (word == "drop")
      write(drag.drop(3, 4, outside));
    else if (word == "drop-own")
      write(drag.drop(3, 4, own));
    else if (word == "files")
      write(drag.uris_received({"/a", "/b"}));
    else if (word == "links")
      write(drag.uris_received({std::nullopt}));
    else if (word == "leave" || word == "leave-then") {
      DragStep step = drag.leave();
      write(step);
      if (word == "leave" && step.settle_leave)
        write(drag.leave_settled(*step.settle_leave));
      else
        pending = step.settle_leave;
    } else if (word == "settle" && pending) {
      write(drag.leave_settled(*pending));
    } else {
      ADD_FAILURE() << "unknown step " << word;
    }
  }
  std::string out = trace.str();
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(FileDrag, StepsOfADragAndWhatThePageHears) {
  struct Case {
    const char* what;
    const char* steps;
    const char* trace;
  } cases[] = {
      {"files in, over, dropped", "move files move drop files",
       "+? +enter(/a,/b) +over() +? +drop(/a,/b)!"},
      {"files in and out", "move files move leave", "+? +enter(/a,/b) +over() + -leave()"},
      {"GTK's leave right before a drop is not reported", "move files leave-then drop files settle",
       "+? +enter(/a,/b) + +? +drop(/a,/b)! -"},
      {"a link is the page's drag from then on, its leave too", "move links move leave",
       "+? + - - -"},
      {"a link is the page's drop", "move links move drop", "+? + - -"},
      {"a dropped link is WebKit's, and a file drag after it is ours again",
       "move links drop move files", "+? + - +? +enter(/a,/b)"},
      {"a drag the page started is the page's", "move-own drop-own files leave", "- - - -"},
      {"a drag without a URI list is the page's", "move-bare leave", "- -"},
      {"a leave while the drop's files are on their way changes nothing",
       "move files drop leave files", "+? +enter(/a,/b) +? + - +drop(/a,/b)!"},
      {"files dropped without moving first", "drop files", "+? +drop(/a,/b)!"},
      {"a leave after the drop settled reports nothing", "move files drop files leave",
       "+? +enter(/a,/b) +? +drop(/a,/b)! -"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_drag(c.steps), c.trace) << c.what;
}

TEST(FileDrag, ReportsCarryThePointerOfTheirStep) {
  FileDrag drag;
  drag.motion(10, 20, {false, true});
  auto enter = drag.uris_received({"/a"});
  ASSERT_TRUE(enter.report);
  EXPECT_EQ(std::pair(enter.report->x, enter.report->y), std::pair(10.0, 20.0));
  drag.drop(30, 40, {false, true});
  auto dropped = drag.uris_received({"/a", std::nullopt});
  ASSERT_TRUE(dropped.report);
  EXPECT_EQ(std::pair(dropped.report->x, dropped.report->y), std::pair(30.0, 40.0));
  EXPECT_EQ(dropped.report->paths, std::vector<std::string>{"/a"});
}

}  // namespace
}  // namespace kestrova
