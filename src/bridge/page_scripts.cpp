#include "bridge/page_scripts.hpp"

#include "bridge/transport.hpp"
#include "js/bridge_global.js.hpp"
#include "js/event_module.js.hpp"
#include "js/forwarder.js.hpp"
#include "js/ipc.js.hpp"
#include "js/main.js.hpp"
#include "js/metadata.js.hpp"
#include "js/path_module.js.hpp"
#include "js/sender.js.hpp"
#include "js/window_module.js.hpp"
#include "js/zoom.js.hpp"
#include "support/script_literal.hpp"

namespace kestrova {

Result<std::string> fill_script(
    std::string_view script,
    std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(script);
  for (const auto& [name, text] : values) {
    const std::string placeholder = "\"" + std::string(name) + "\"";
    auto at = out.find(placeholder);
    if (at == std::string::npos) return fail("the script has no placeholder " + std::string(name));
    for (; at != std::string::npos; at = out.find(placeholder, at + text.size()))
      out.replace(at, placeholder.size(), text);
  }
  return out;
}

namespace {

std::string module_script(std::string_view body) {
  return "(function () { " + std::string(body) + " })();";
}

// The embedded scripts always carry their placeholders; a build whose scripts lost one is
// caught by the tests, and here the script is then left out rather than half-filled.
void add_filled(std::vector<std::string>& out, Result<std::string> script) {
  if (script) out.push_back(std::move(*script));
}

}  // namespace

std::vector<std::string> build_startup_scripts(const PageScriptSettings& s) {
  std::vector<std::string> scripts;
  add_filled(scripts, fill_script(embedded::kIpcJs, {{"__KESTROVA_FORWARDER_EVENT__",
                                                      script_literal(s.forwarder_event)}}));
  scripts.emplace_back(embedded::kBridgeGlobalJs);
  add_filled(scripts,
             fill_script(embedded::kSenderJs,
                         {{"__KESTROVA_INVOKE_KEY__", script_literal(s.invoke_key)},
                          {"__KESTROVA_MAX_MESSAGE__", std::to_string(kMaxPostedMessage)}}));
  add_filled(scripts,
             fill_script(embedded::kMetadataJs,
                         {{"__KESTROVA_WINDOW_LABEL__", script_literal(s.window_label)},
                          {"__KESTROVA_WEBVIEW_LABEL__", script_literal(s.webview_label)}}));
  add_filled(scripts,
             fill_script(embedded::kMainJs,
                         {{"__KESTROVA_FREEZE_PROTOTYPE__",
                           s.freeze_prototype ? "Object.freeze(Object.prototype)" : "undefined"},
                          {"__KESTROVA_PATTERN__", script_literal(s.pattern_name)}}));
  // The module scripts, in the order the modules are registered: path, event, window (the
  // other modules have none).
  if (auto path = fill_script(embedded::kPathModuleJs,
                              {{"__KESTROVA_PATH_SEP__", script_literal("/")},
                               {"__KESTROVA_PATH_DELIMITER__", script_literal(":")}}))
    scripts.push_back(module_script(*path));
  scripts.push_back(module_script(embedded::kEventModuleJs));
  scripts.push_back(module_script(embedded::kWindowModuleJs));
  if (s.zoom_hotkeys) scripts.emplace_back(embedded::kZoomJs);
  return scripts;
}

std::string build_forwarder_script(const PageScriptSettings& s) {
  return fill_script(embedded::kForwarderJs,
                     {{"__KESTROVA_FORWARDER_EVENT__", script_literal(s.forwarder_event)},
                      {"__KESTROVA_MAX_MESSAGE__", std::to_string(kMaxPostedMessage)}})
      .value_or("");
}

}  // namespace kestrova
