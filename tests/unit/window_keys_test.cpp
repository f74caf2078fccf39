/*
 * Checks, by table, the pure helpers behind the window's shortcuts and its saved preferences. One
 * table maps a key symbol and its Ctrl, Shift and Alt state to the window action it triggers, or
 * to none when the key is left to the page. Another checks one zoom step in and one step out from
 * a level, including where they stop at both ends. The last two write preferences text and read it
 * back, and read damaged text that must fall back to defaults value by value. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <optional>

#include "webview/window_keys.hpp"

namespace kestrova {
namespace {

using Action = WindowKeyAction;

// Each row is one key press, and std::nullopt means the window must leave the key alone. The
// modifiers decide: Ctrl+f is find but Ctrl+Shift+f is nothing. Ctrl+F5 bypasses the cache where
// plain F5 only reloads. Plain Left stays with the page while Alt+Left goes back.
TEST(WindowKeys, TheKeysPeoplePressMapToTheWindowsActions) {
  struct Case {
    std::uint32_t key;
    bool control, shift, alt;
    std::optional<Action> expected;
  } cases[] = {
      {keysym::r, true, false, false, Action::reload},
      {keysym::F5, false, false, false, Action::reload},
      {keysym::R, true, true, false, Action::reload_bypassing_cache},
      {keysym::F5, true, false, false, Action::reload_bypassing_cache},
      {keysym::Escape, false, false, false, Action::stop},
      {keysym::Left, false, false, true, Action::back},
      {keysym::KP_Left, false, false, true, Action::back},
      {keysym::Right, false, false, true, Action::forward},
      {keysym::Home, false, false, true, Action::home},
      {keysym::Back, false, false, false, Action::back},
      {keysym::Forward, false, true, false, Action::forward},
      {keysym::w, true, false, false, Action::close},
      {keysym::Q, true, false, false, Action::close},
      {keysym::F11, false, false, false, Action::fullscreen},
      {keysym::f, true, false, false, Action::find},
      {keysym::g, true, false, false, Action::find_next},
      {keysym::G, true, true, false, Action::find_previous},
      {keysym::f, true, true, false, std::nullopt},
      {keysym::Left, false, false, false, std::nullopt},  // the caret's, in a text field
      {keysym::Left, true, false, true, std::nullopt},
      {keysym::Left, false, true, true, std::nullopt},
      {keysym::w, true, true, false, std::nullopt},
      {keysym::F11, false, true, false, std::nullopt},
      {keysym::Escape, true, false, false, std::nullopt},
      {keysym::Escape, false, true, false, std::nullopt},
      {keysym::plus, true, true, false, Action::zoom_in},  // Ctrl+Shift+= on most layouts
      {keysym::equal, true, false, false, Action::zoom_in},
      {keysym::KP_Add, true, false, false, Action::zoom_in},
      {keysym::minus, true, false, false, Action::zoom_out},
      {keysym::KP_Subtract, true, false, false, Action::zoom_out},
      {keysym::zero, true, false, false, Action::zoom_reset},
      {keysym::KP_0, true, false, false, Action::zoom_reset},
      {keysym::KP_Insert, true, false, false, Action::zoom_reset},
      {keysym::p, true, false, false, Action::print},
      // The page's own: no Ctrl, Alt held, or keys the window does not take.
      {keysym::r, false, false, false, std::nullopt},
      {keysym::plus, false, true, false, std::nullopt},
      {keysym::r, true, false, true, std::nullopt},
      {keysym::F5, false, true, false, std::nullopt},
      {keysym::P, true, true, false, std::nullopt},
      {0x61 /* a */, true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The key is printed in hex next to its modifiers, so a failing row can be told apart from the
    // many rows that share a key.
    SCOPED_TRACE(::testing::Message() << std::hex << c.key << " ctrl " << c.control << " shift "
                                      << c.shift << " alt " << c.alt);
    // An optional compares equal to std::nullopt only when it is empty, so a row that expects no
    // action fails if any action is returned.
    EXPECT_EQ(window_key_action(c.key, c.control, c.shift, c.alt), c.expected);
  }
}

// Each row is a starting level with the levels one step in and one step out must reach. A level
// between entries moves to the neighbouring entry: 1.05 goes to 1.10 or 1.00. A level a hair under
// an entry counts as that entry: 1.0999999 steps in to 1.20. The ends hold: 3.00 stays 3.00 going
// in, and 0.30 stays 0.30 going out. Levels outside the range are pulled in: 0.10 gives 0.30 both
// ways, and 5.00 gives 3.00 both ways.
TEST(WindowKeys, ZoomStepsAsGnomeWebAndStopsAtTheEnds) {
  struct Case {
    double from, in, out;
  } cases[] = {
      {1.00, 1.10, 0.90}, {1.05, 1.10, 1.00}, {1.0999999, 1.20, 1.00}, {0.30, 0.50, 0.30},
      {3.00, 3.00, 2.40}, {0.10, 0.30, 0.30}, {5.00, 3.00, 3.00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // EXPECT_DOUBLE_EQ tolerates only a few ULPs, so a step must land on the list's value itself
    // and not merely near it.
    EXPECT_DOUBLE_EQ(zoom_step_in(c.from), c.in);
    EXPECT_DOUBLE_EQ(zoom_step_out(c.from), c.out);
  }
}

// Every level in kZoomLevels must come back within 0.005 after a write and a read, which allows
// for the two-decimal text. In the damaged cases, CRLF line ends, comment lines and spaces around
// the pair are still read. Empty text, a value that is not a number, trailing characters,
// out-of-range values (9, 0.01), nan, the wrong section and bytes that are not UTF-8 all give 1.0.
TEST(WindowKeys, ThePreferencesFileKeepsTheZoomAndAnythingDamagedReadsAsTheDefault) {
  for (double level : kZoomLevels)
    EXPECT_NEAR(read_zoom_preference(write_zoom_preference(level)), level, 0.005) << level;
  // The level is written with two decimals under a [window] section header, so 1.2 becomes "1.20".
  EXPECT_EQ(write_zoom_preference(1.2), "[window]\nzoom=1.20\n");
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"", 1.0},
      {"[window]\r\nzoom=1.50\r\n", 1.5},
      {"# kept\n[window]\n zoom=0.80 \n", 0.8},
      {"[window]\nzoom=abc\n", 1.0},
      {"[window]\nzoom=1.2x\n", 1.0},
      {"[window]\nzoom=9\n", 1.0},
      {"[window]\nzoom=0.01\n", 1.0},
      {"[window]\nzoom=nan\n", 1.0},
      {"[other]\nzoom=2\n", 1.0},
      {"\xff\xfe garbage", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(read_zoom_preference(c.text), c.expected);
  }
}

// WindowPreferences is built here as a zoom level, an optional (width, height) pair and a
// maximized flag. Each value falls back on its own. A bad zoom (9) still keeps the size, and a
// width without a height drops the whole size. Widths of 99 and 40000 are out of range. "12e2" is
// not read as a number and "yes" is not read as true. Under another section the result equals a
// default-constructed value.
TEST(WindowKeys, ThePreferencesFileKeepsTheWindowsSizeAndEachValueIsReadOnItsOwn) {
  const WindowPreferences all{1.2, std::pair(1200, 800), true};
  EXPECT_EQ(write_window_preferences(all),
            "[window]\nzoom=1.20\nwidth=1200\nheight=800\nmaximized=true\n");
  // Writing then reading must give back all three values unchanged.
  EXPECT_EQ(read_window_preferences(write_window_preferences(all)), all);
  struct Case {
    const char* text;
    WindowPreferences expected;
  } cases[] = {
      {"[window]\nwidth=1200\nheight=800\n", {1.0, std::pair(1200, 800), false}},
      {"[window]\nzoom=9\nwidth=1200\nheight=800\n", {1.0, std::pair(1200, 800), false}},
      {"[window]\nzoom=1.5\nwidth=1200\n", {1.5, std::nullopt, false}},  // half a size
      {"[window]\nwidth=99\nheight=800\n", {1.0, std::nullopt, false}},
      {"[window]\nwidth=40000\nheight=800\n", {1.0, std::nullopt, false}},
      {"[window]\nwidth=12e2\nheight=800\nmaximized=yes\n", {1.0, std::nullopt, false}},
      {"[window]\nmaximized=true\n", {1.0, std::nullopt, true}},
      {"[other]\nwidth=1200\nheight=800\nmaximized=true\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_window_preferences(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kestrova
