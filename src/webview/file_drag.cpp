#include "webview/file_drag.hpp"

namespace kestrova {

namespace {

// A drag that started in this program (the page dragging one of its links or images) stays
// the page's; so does one that offers no URI list.
bool is_file_drag(DragOffer offer) {
  return !offer.from_this_program && offer.offers_uri_list;
}

}  // namespace

DragStep FileDrag::motion(double x, double y, DragOffer offer) {
  DragStep step;
  if (phase_ == Phase::foreign) return step;  // WebKit's
  if (phase_ == Phase::none && !is_file_drag(offer)) return step;
  ++generation_;
  x_ = x;
  y_ = y;
  step.take = true;
  step.accept_copy = true;
  if (phase_ == Phase::none) {
    phase_ = Phase::entering;
    step.ask_for_uris = true;
  } else if (phase_ == Phase::inside) {
    step.report = report(DragPhase::over);
  }
  return step;
}

DragStep FileDrag::leave() {
  DragStep step;
  if (phase_ == Phase::none) return step;
  // The page's own drag hears the leave.
  step.take = phase_ != Phase::foreign;
  step.settle_leave = ++generation_;
  return step;
}

DragStep FileDrag::leave_settled(unsigned generation) {
  DragStep step;
  if (generation != generation_ || phase_ == Phase::none || phase_ == Phase::dropping) return step;
  const bool ours = phase_ != Phase::foreign;
  phase_ = Phase::none;
  if (ours) step.report = report(DragPhase::leave);
  return step;
}

DragStep FileDrag::drop(double x, double y, DragOffer offer) {
  DragStep step;
  if (phase_ == Phase::foreign) {
    ++generation_;         // no leave after a drop
    phase_ = Phase::none;  // the page's drop: WebKit's to handle
    return step;
  }
  if (phase_ == Phase::none && !is_file_drag(offer)) return step;
  ++generation_;
  phase_ = Phase::dropping;
  x_ = x;
  y_ = y;
  step.take = true;
  step.ask_for_uris = true;
  return step;
}

DragStep FileDrag::uris_received(const std::vector<std::optional<std::string>>& uris) {
  DragStep step;
  if (phase_ == Phase::none || phase_ == Phase::foreign) return step;
  step.take = true;
  std::vector<std::string> paths;
  for (const auto& path : uris)
    if (path) paths.push_back(*path);
  // Only drags of local files are file drops: a link (an http address) goes back to the page,
  // which sees the rest of the drag as its own.
  if (phase_ == Phase::entering && !uris.empty() && paths.empty()) {
    phase_ = Phase::foreign;
    return step;
  }
  if (phase_ == Phase::entering) {
    phase_ = Phase::inside;
    step.report = report(DragPhase::enter, std::move(paths));
  } else if (phase_ == Phase::dropping) {
    phase_ = Phase::none;
    step.report = report(DragPhase::drop, std::move(paths));
    step.finish = true;
  }
  return step;
}

}  // namespace kestrova
