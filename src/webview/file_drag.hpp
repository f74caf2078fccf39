#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webview/page_events.hpp"

namespace kestrova {

// A file drop the page hears about: the phase, and the local files for enter and drop.
struct DragReport {
  DragPhase phase;
  std::vector<std::string> paths;
  double x = 0, y = 0;
};

// What the web view's drag glue does after one step of a drag.
struct DragStep {
  bool take = false;                     // the step is ours: WebKit does not see it
  bool accept_copy = false;              // tell the source a drop would copy
  bool ask_for_uris = false;             // ask the source for its URI list
  bool finish = false;                   // tell the source the drop is done
  std::optional<unsigned> settle_leave;  // check back later with this generation
  std::optional<DragReport> report;
};

// What a drag offers, as the web view's drag glue sees it.
struct DragOffer {
  bool from_this_program = false;  // the page dragging one of its own links or images
  bool offers_uri_list = false;
};

// The drag of files over one web view, from enter to drop or leave. Only drags of local files
// from outside the program are file drops; any other drag (one started in the page, one that
// offers no URI list, one of links) is the page's own and left to WebKit until it ends.
class FileDrag {
 public:
  DragStep motion(double x, double y, DragOffer offer);
  // GTK sends a leave right before a drop too: a leave is reported only when nothing has
  // happened by the time `leave_settled` is called back with the step's generation.
  DragStep leave();
  DragStep leave_settled(unsigned generation);
  DragStep drop(double x, double y, DragOffer offer);
  // The URI list asked for: each URI with its local path (absent for a URI that names no
  // local file).
  DragStep uris_received(const std::vector<std::optional<std::string>>& uris);

 private:
  // `foreign`: a drag that offered a URI list but no local file (a link, say); it is the
  // page's own drag and drop until it ends.
  enum class Phase { none, entering, inside, dropping, foreign } phase_ = Phase::none;
  double x_ = 0, y_ = 0;
  unsigned generation_ = 0;  // advanced by every step a pending leave must give way to

  DragReport report(DragPhase phase, std::vector<std::string> paths = {}) const {
    return DragReport{phase, std::move(paths), x_, y_};
  }
};

}  // namespace kestrova
