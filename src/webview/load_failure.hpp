#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Why a main-frame load of the window failed, as the failure page says it.
// `page_crashed`: the page's web process died again and again (see ReloadBudget); not the
// network's doing.
enum class LoadFailureKind { no_network, unreachable, secure_connection, page_crashed };

// A failed load as WebKit reports it: the error's domain (the name of its quark), its code and
// its message.
struct LoadError {
  std::string domain;
  int code = 0;
  std::string message;
};

// The failures the program answers with its own page: those of the network. A cancelled load,
// a policy decision (a download, a refused navigation) and a plug-in's answer stay WebKit's.
std::optional<LoadFailureKind> classify_load_failure(const LoadError& error,
                                                     bool network_available);

// Whether the program tries the load again by itself: never after a certificate problem (the
// user must see it) and never for a form submission (it would send the form again).
bool retries_by_itself(LoadFailureKind kind, std::string_view http_method);

// The waits between retries made by the program: a few seconds at first, doubling each time,
// at most a minute. A retry the user asks for starts the series again.
class RetrySchedule {
 public:
  static constexpr std::chrono::seconds kFirst{2};
  static constexpr std::chrono::seconds kLongest{60};
  std::chrono::seconds next();  // the wait before the next retry; counts it
  void reset() { retries_ = 0; }

 private:
  int retries_ = 0;
};

// Whether a load with this method sends a form (anything but GET and HEAD).
bool sends_a_form(std::string_view http_method);

// The program's failure page: the name of what failed (the store's name, or `other_site`'s
// host when the address was another site's), what went wrong in plain words, WebKit's own text
// in small print, and what the user can do: Retry (a reload), or for a form that was not sent,
// Go Back to the form (a reload would ask for the form's address without the form). Every
// piece of text is escaped for HTML.
std::string failure_page_html(std::string_view store_name, LoadFailureKind kind,
                              std::string_view technical_detail, std::string_view http_method,
                              std::optional<std::string_view> other_site = std::nullopt);

// Text made safe to place in HTML element content or a quoted attribute.
std::string escape_html(std::string_view text);

}  // namespace kestrova
