#include <gtest/gtest.h>

#include <gio/gio.h>

#include <utility>
#include <vector>

#include "glib/gobject_ptr.hpp"
#include "glib/signal.hpp"

namespace kestrova::testing {
namespace {

struct ActivationRecorder {
  void activated(GSimpleAction* action, GVariant* parameter) {
    calls.emplace_back(action, g_variant_get_int32(parameter));
  }
  std::vector<std::pair<GSimpleAction*, int>> calls;
};

// A member handler gets the signal's own arguments, emitter first; the connection follows its
// handle through a move and ends when the handle goes, so nothing reaches an owner after it.
TEST(SignalConnections, AMemberHandlerIsCalledUntilItsHandleGoes) {
  auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", G_VARIANT_TYPE_INT32));
  auto activate = [&](int value) {
    g_action_activate(G_ACTION(action.get()), g_variant_new_int32(value));
  };
  ActivationRecorder recorder;
  {
    SignalConnection held =
        connect<&ActivationRecorder::activated>(action.get(), "activate", &recorder);
    activate(7);
    SignalConnection moved = std::move(held);
    activate(8);
  }
  activate(9);
  const std::vector<std::pair<GSimpleAction*, int>> expected = {{action.get(), 7},
                                                                {action.get(), 8}};
  EXPECT_EQ(recorder.calls, expected);
}

}  // namespace
}  // namespace kestrova::testing
