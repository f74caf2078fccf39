#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/geometry.hpp"

namespace kestrova {

// Where an address a page navigates to is taken.
enum class AddressRoute {
  web_view,  // shown in the web view (the web's own schemes, the program's, about:, data:, blob:)
  desktop,   // handed to the desktop's handler for its scheme (mailto:, tel:, …); the page stays
};
// `file:` stays with the web view, which applies its own rules to it: handing local files
// picked by a page to the desktop would let a page open anything on the computer.
AddressRoute route_for_address(std::string_view uri);

// The scheme of an address, lower case, without ":"; empty when it has none.
std::string scheme_of(std::string_view uri);

// The host (with a port that is not the scheme's default) of a web page that is neither the
// store's nor the program's own: what the off-site bar names. Absent on the store's origin,
// on app content and for anything that is not an http or https page.
std::optional<std::string> off_site_host(std::string_view page_uri, std::string_view store_url);

// What the shopper is asked before a form is sent again.
inline constexpr std::string_view kResendQuestion = "Send the form again?";
inline constexpr std::string_view kResendExplanation =
    "This page was the answer to a form. Sending the form again may repeat a purchase or a "
    "payment.";

// The question asked when the window closes while downloads run.
std::string close_with_downloads_question(std::size_t running);

// The question asked when a page starts more downloads than it may by itself: named by its
// site, or by the store's name on the program's own pages.
std::string download_question(std::string_view page_uri, std::string_view store_name);

// The line shown when nothing on the computer opens an address of this scheme.
std::string no_handler_message(std::string_view scheme);

// A popup's size and place from what the page asked for (0: not given) and the work area of the
// opener's monitor: within the work area, never below a usable size, centred on the area when
// the page gave no place or one outside it.
struct PopupGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
inline constexpr int kPopupDefaultWidth = 800, kPopupDefaultHeight = 640;
inline constexpr int kPopupMinimumWidth = 320, kPopupMinimumHeight = 240;
PopupGeometry popup_geometry(int x, int y, int width, int height, const WorkArea& area);

// Downloads a page starts without the shopper: one per page is let through, any further one
// (before the next click or key) waits for the shopper's answer, which holds for the page
// until it is replaced.
class DownloadGate {
 public:
  enum class Verdict { allow, ask, block };
  void user_acted() { action_unspent_ = true; }
  void page_replaced() { *this = DownloadGate{}; }
  Verdict on_download();
  void answered(bool allow) { answer_ = allow; }
  bool answered() const { return answer_.has_value(); }

 private:
  bool action_unspent_ = false;
  bool unprompted_used_ = false;
  std::optional<bool> answer_;
};

}  // namespace kestrova
