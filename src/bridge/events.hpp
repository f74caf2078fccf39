#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/command_table.hpp"
#include "bridge/answers.hpp"
#include "support/result.hpp"
#include "support/script_literal.hpp"

namespace kestrova {

// The header in which the bridge's own script names the id of a listener it registers again.
inline constexpr std::string_view kEventIdHeader = "Webhost-Event-Id";

class Arguments;
using EventId = std::uint32_t;

// Letters and digits of any script, "-", "/", ":" and "_"; the empty name is valid.
Result<void> validate_event_name(std::string_view name);

// The addressee of an emission, and the target a listener declares.
struct EmitTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window } kind = Kind::any;
  std::string label;  // for the four labelled kinds
  auto operator<=>(const EmitTarget&) const = default;
};

Result<EmitTarget> decode_emit_target(const nlohmann::json& value);
nlohmann::json to_json(const EmitTarget& target);

// Which listeners an emission reaches.
struct EmitFilter {
  enum class Kind { all, target, window, webview } kind = Kind::all;
  EmitTarget target;  // for kind target
  std::string label;  // for window and webview
  static EmitFilter to_all() { return {}; }
  static EmitFilter to(EmitTarget t) { return {Kind::target, std::move(t), {}}; }
  static EmitFilter window(std::string l) { return {Kind::window, {}, std::move(l)}; }
  static EmitFilter webview(std::string l) { return {Kind::webview, {}, std::move(l)}; }
};

bool passes(const EmitFilter& filter, const EmitTarget& listener);

// The one process-wide counter of event ids, shared by page and native listeners.
EventId next_event_id();

// For each web view, the page listeners registered by the document it holds: event name to
// (id, target). Registrations belong to one document, named by the web view's commit
// generation; a registration made for another document is not added.
class PageListenerTable {
 public:
  // False (nothing added) when the web view holds another document than `generation`.
  bool add(const std::string& webview, std::uint64_t generation, const std::string& event,
           EventId id, EmitTarget target);
  // The same for a listener the document registered before it was put in the back/forward
  // cache: only an id that the web view's earlier documents held can be taken again.
  bool readd(const std::string& webview, std::uint64_t generation, const std::string& event,
             EventId id, EmitTarget target);
  void remove(const std::string& event, EventId id);
  // A new document committed: the old one's registrations go (their ids are remembered, so a
  // page restored from the back/forward cache can take them again).
  void document_replaced(const std::string& webview, std::uint64_t generation);
  void drop_webview(const std::string& webview);
  struct Collected {
    std::uint64_t generation = 0;
    std::vector<EventId> ids;
  };
  // The ids of the web view's listeners for the event that the filter lets through, with the
  // document they belong to; absent when the web view has no listener for the event at all.
  std::optional<Collected> collect(const std::string& webview, const std::string& event,
                                   const EmitFilter& filter) const;
  bool has_listener(const std::string& event,
                    const std::function<bool(const EmitTarget&)>& test) const;

  static constexpr std::size_t kRetiredIdsKept = 4096;  // per web view

 private:
  using Registrations = std::set<std::pair<EventId, EmitTarget>>;
  struct Document {
    std::uint64_t generation = 0;
    std::map<std::string, Registrations> events;
    std::set<EventId> retired;  // ids of earlier documents, newest kept
  };
  bool add_locked(Document& document, std::uint64_t generation, const std::string& event,
                  EventId id, EmitTarget target);
  mutable std::mutex listeners_lock_;  // guards table_
  std::map<std::string, Document> table_;
};

std::string listen_script(const std::string& event, EventId id, CallbackId handler,
                          const EmitTarget& target);
std::string delivery_script(const std::string& event, const ScriptLiteral& payload,
                            const std::vector<EventId>& ids);

// Emits events to page listeners: the web-view list and the listener table each have their
// own lock, and the first is released before the second is taken.
class EventHub {
 public:
  // Evaluates a script in the web view if it still holds the document of that generation.
  using Evaluate =
      std::function<void(const std::string& webview, std::uint64_t generation, std::string script)>;
  explicit EventHub(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}

  void add_webview(const std::string& label);
  void remove_webview(const std::string& label);  // also forgets its listeners
  void document_replaced(const std::string& label, std::uint64_t generation) {
    listeners_.document_replaced(label, generation);
  }

  void emit(const EmitFilter& filter, const std::string& event, const nlohmann::json& payload);
  PageListenerTable& listeners() { return listeners_; }

  // A listener of `close-requested` whose target is the window itself keeps it open.
  bool close_prevented(const std::string& window_label) const;

 private:
  Evaluate evaluate_;
  mutable std::mutex webviews_lock_;  // guards webviews_
  std::vector<std::string> webviews_;
  PageListenerTable listeners_;
};

}  // namespace kestrova
