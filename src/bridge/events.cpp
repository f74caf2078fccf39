/*
 * Validates event names and emit targets read from page JSON, decides which declared listener
 * targets an emission reaches, and keeps a per-web-view table of page listeners tied to the
 * document generation. EventHub copies its web-view list under one lock, then asks the listener
 * table, under its own lock, for each web view's ids that pass the filter. It hands the delivery
 * script to the evaluate callback together with that generation, so a script built for a replaced
 * document can be skipped. Replacing a document retires its listener ids, and readd can take a
 * retired id back for the current generation.
 */
#include "bridge/events.hpp"

#include "bridge/arguments.hpp"
#include "js/deliver_event.js.hpp"
#include "js/listen.js.hpp"
#include "support/script_literal.hpp"
#include "support/unicode.hpp"

namespace kestrova {

namespace {

// Decoding and to_json both scan this table; the names compare case-sensitively, so "window" is an
// unknown variant.
constexpr std::pair<EmitTarget::Kind, const char*> kKindNames[] = {
    {EmitTarget::Kind::any, "Any"},         {EmitTarget::Kind::any_label, "AnyLabel"},
    {EmitTarget::Kind::app, "App"},         {EmitTarget::Kind::window, "Window"},
    {EmitTarget::Kind::webview, "Webview"}, {EmitTarget::Kind::webview_window, "WebviewWindow"}};

// Every kind except any and app carries a label.
bool is_labelled(EmitTarget::Kind kind) {
  return kind != EmitTarget::Kind::any && kind != EmitTarget::Kind::app;
}

// fetch_add returns the old value, so the first id handed out is 0.
std::atomic<EventId> event_id_counter{0};

}  // namespace

Result<void> validate_event_name(std::string_view name) {
  if (!is_label_text(name))
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return {};
}

// Checks run in order: object, `kind` present, `kind` a string, a known name, then `label` for
// labelled kinds. Extra fields are ignored, so {"kind":"App","label":"x"} decodes to App with no
// label, while {"kind":"Window"} fails with missing field `label`.
Result<EmitTarget> decode_emit_target(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected an object with a `kind`");
  if (!value.contains("kind")) return fail("missing field `kind`");
  if (!value["kind"].is_string()) return fail("invalid type for `kind`: expected a string");
  const std::string kind = value["kind"].get<std::string>();
  for (auto [k, name] : kKindNames) {
    if (kind != name) continue;
    EmitTarget target{k, {}};
    if (is_labelled(k)) {
      if (!value.contains("label")) return fail("missing field `label`");
      if (!value["label"].is_string()) return fail("invalid type for `label`: expected a string");
      target.label = value["label"].get<std::string>();
    }
    return target;
  }
  return fail("unknown variant `" + kind +
              "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

nlohmann::json to_json(const EmitTarget& target) {
  nlohmann::json out;
  for (auto [k, name] : kKindNames)
    if (k == target.kind) out["kind"] = name;
  // Unlabelled kinds write no label field, even when target.label is set.
  if (is_labelled(target.kind)) out["label"] = target.label;
  return out;
}

// A listener declared as any hears every emission. Otherwise the filter decides, and the labelled
// helper needs both an exact label match and a listener kind from the list.
bool passes(const EmitFilter& filter, const EmitTarget& listener) {
  using K = EmitTarget::Kind;
  if (listener.kind == K::any) return true;
  auto labelled = [&](std::initializer_list<K> kinds, const std::string& label) {
    return listener.label == label &&
           std::find(kinds.begin(), kinds.end(), listener.kind) != kinds.end();
  };
  switch (filter.kind) {
    case EmitFilter::Kind::all:
      return true;
    case EmitFilter::Kind::window:
      // Window and webview filters reach only listeners bound to that exact label with a matching
      // kind; any_label listeners are not in either list.
      return labelled({K::window, K::webview_window}, filter.label);
    case EmitFilter::Kind::webview:
      return labelled({K::webview, K::webview_window}, filter.label);
    case EmitFilter::Kind::target:
      break;
  }
  // For a target filter, an AnyLabel emission reaches every labelled listener with that label, and
  // a Window, Webview or WebviewWindow emission also reaches AnyLabel listeners with the same
  // label. Example: emitting to Window "main" reaches {Window,"main"} and {AnyLabel,"main"} but
  // not {Webview,"main"}.
  const EmitTarget& t = filter.target;
  switch (t.kind) {
    case K::any:
      return true;
    case K::any_label:
      return labelled({K::any_label, K::window, K::webview, K::webview_window}, t.label);
    // An App emission reaches only App listeners, besides the any listeners already let through
    // above.
    case K::app:
      return listener.kind == K::app;
    case K::window:
      return labelled({K::any_label, K::window}, t.label);
    case K::webview:
      return labelled({K::any_label, K::webview}, t.label);
    case K::webview_window:
      return labelled({K::any_label, K::webview_window}, t.label);
  }
  return false;
}

EventId next_event_id() {
  return event_id_counter.fetch_add(1);
}

// The caller holds listeners_lock_. Registrations form a set of (id, target) pairs, so adding the
// same pair twice keeps one entry.
bool PageListenerTable::add_locked(Document& document, std::uint64_t generation,
                                   const std::string& event, EventId id, EmitTarget target) {
  if (document.generation != generation) return false;
  document.events[event].emplace(id, std::move(target));
  return true;
}

bool PageListenerTable::add(const std::string& webview, std::uint64_t generation,
                            const std::string& event, EventId id, EmitTarget target) {
  std::lock_guard guard(listeners_lock_);
  // The first add for a web view adopts the caller's generation; later adds must match the
  // generation that document_replaced last set.
  auto [it, made] = table_.try_emplace(webview);
  if (made) it->second.generation = generation;  // the web view's first document
  return add_locked(it->second, generation, event, id, std::move(target));
}

bool PageListenerTable::readd(const std::string& webview, std::uint64_t generation,
                              const std::string& event, EventId id, EmitTarget target) {
  std::lock_guard guard(listeners_lock_);
  auto it = table_.find(webview);
  if (it == table_.end() || it->second.generation != generation) return false;
  // The id must be retired and is consumed here. The generation is already checked, so add_locked
  // succeeds and each retired id comes back at most once.
  if (!it->second.retired.erase(id)) return false;
  return add_locked(it->second, generation, event, id, std::move(target));
}

// Removes the id from that event in every web view. Emptied event entries are erased, so collect
// then reports the event as absent rather than returning an empty list.
void PageListenerTable::remove(const std::string& event, EventId id) {
  std::lock_guard guard(listeners_lock_);
  for (auto& [webview, document] : table_) {
    auto it = document.events.find(event);
    if (it == document.events.end()) continue;
    std::erase_if(it->second, [id](const auto& r) { return r.first == id; });
    if (it->second.empty()) document.events.erase(it);
  }
}

void PageListenerTable::document_replaced(const std::string& webview, std::uint64_t generation) {
  std::lock_guard guard(listeners_lock_);
  // operator[] creates the entry for a web view not seen yet, so a commit before any add still
  // sets its generation.
  Document& document = table_[webview];
  for (const auto& [event, registrations] : document.events)
    for (const auto& [id, target] : registrations) document.retired.insert(id);
  // Ids grow, so the smallest are the oldest.
  while (document.retired.size() > kRetiredIdsKept)
    document.retired.erase(document.retired.begin());
  // Cleared only after the ids are retired. The new generation makes later add or readd calls for
  // the old document fail.
  document.events.clear();
  document.generation = generation;
}

void PageListenerTable::drop_webview(const std::string& webview) {
  std::lock_guard guard(listeners_lock_);
  table_.erase(webview);
}

// The generation travels with the ids, so the evaluator can skip a web view whose document changed
// after collection. The event entry may hold listeners that all fail the filter, which gives an
// empty ids list rather than absent.
std::optional<PageListenerTable::Collected> PageListenerTable::collect(
    const std::string& webview, const std::string& event, const EmitFilter& filter) const {
  std::lock_guard guard(listeners_lock_);
  auto view = table_.find(webview);
  if (view == table_.end()) return std::nullopt;
  auto registrations = view->second.events.find(event);
  if (registrations == view->second.events.end()) return std::nullopt;
  Collected out{view->second.generation, {}};
  for (const auto& [id, target] : registrations->second)
    if (passes(filter, target)) out.ids.push_back(id);
  return out;
}

bool PageListenerTable::has_listener(const std::string& event,
                                     const std::function<bool(const EmitTarget&)>& test) const {
  std::lock_guard guard(listeners_lock_);
  // Scans every web view and stops at the first target the test accepts.
  for (const auto& [webview, document] : table_) {
    auto it = document.events.find(event);
    if (it == document.events.end()) continue;
    for (const auto& [id, target] : it->second)
      if (test(target)) return true;
  }
  return false;
}

namespace {

// Each placeholder pairs with one argument of fill, in the order listed.
constexpr ScriptTemplate<1> kListen{embedded::kListenJs, {"__KESTROVA_LISTENER__"}};
constexpr ScriptTemplate<3> kDeliverEvent{
    embedded::kDeliverEventJs, {"__KESTROVA_EVENT__", "__KESTROVA_PAYLOAD__", "__KESTROVA_IDS__"}};

}  // namespace

std::string listen_script(const std::string& event, EventId id, CallbackId handler,
                          const EmitTarget& target) {
  // The registration travels as one object literal: event, id, handler callback and the target in
  // its JSON form.
  return kListen.fill(script_literal(
      {{"event", event}, {"id", id}, {"handler", handler}, {"target", to_json(target)}}));
}

std::string delivery_script(const std::string& event, const ScriptLiteral& payload,
                            const std::vector<EventId>& ids) {
  // The payload literal comes in already built, so emit encodes it once for all web views.
  return kDeliverEvent.fill(script_literal(event), payload, script_literal(ids));
}

void EventHub::add_webview(const std::string& label) {
  std::lock_guard guard(webviews_lock_);
  // Adding a label twice keeps one entry.
  if (std::find(webviews_.begin(), webviews_.end(), label) == webviews_.end())
    webviews_.push_back(label);
}

void EventHub::remove_webview(const std::string& label) {
  {
    std::lock_guard guard(webviews_lock_);
    std::erase(webviews_, label);
  }
  listeners_.drop_webview(label);
}

void EventHub::emit(const EmitFilter& filter, const std::string& event,
                    const nlohmann::json& payload) {
  // Written once for every listener.
  const ScriptLiteral literal = json_value_literal(payload);
  std::vector<std::string> webviews;
  {
    std::lock_guard guard(webviews_lock_);
    // With a copy, webviews_lock_ is not held while the table is read and evaluate_ runs.
    webviews = webviews_;
  }
  for (const auto& webview : webviews) {
    auto collected = listeners_.collect(webview, event, filter);
    // A web view with no entry for the event gets no script. One whose listeners all fail the
    // filter still gets a script, with an empty id list.
    if (collected)
      evaluate_(webview, collected->generation, delivery_script(event, literal, collected->ids));
  }
}

// Only Window or WebviewWindow listeners with exactly this label count, found in any web view.
// Any, App and AnyLabel listeners never keep a window open.
bool EventHub::close_prevented(const std::string& window_label) const {
  return listeners_.has_listener("webhost://close-requested", [&](const EmitTarget& t) {
    return (t.kind == EmitTarget::Kind::window || t.kind == EmitTarget::Kind::webview_window) &&
           t.label == window_label;
  });
}

}  // namespace kestrova
