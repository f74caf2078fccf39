/*
 * Implements the page-facing menu commands on GTK: building menu trees from JSON, editing them,
 * showing them as window menu bars or popups, and routing clicks back to the page. Most commands
 * go through on_node, which looks the node up by rid. When the command's body sets changed,
 * on_node rebuilds every window bar whose menu contains that node. window_menus_ holds each
 * window's menu weakly along with its current GtkMenuBar and accelerator group, and each rebuild
 * discards both and builds new widgets from the MenuNode tree through fill and item_widget. A
 * click either runs a built-in action on the window or its web view, or sends the node's id
 * through the page channel.
 */
#include "modules/menu_module_gtk.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <limits>
#include <set>

#include "bridge/arguments.hpp"
#include "glib/boxed.hpp"
#include "glib/main_thread.hpp"
#include "modules/image_module_gtk.hpp"
#include "support/json_text.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

// The activate connection owns this data, and delete_boxed_closure frees it with that connection.
// It holds the node weakly and keeps a lifetime witness, so a click that arrives after the node or
// the module is gone does nothing.
struct ActivationData {
  MenuModule* module;
  Lifetime::Witness owner;
  std::weak_ptr<MenuNode> node;
  std::string window;
};

// gtk_accelerator_parse leaves key at 0 for a key name GTK does not know, so "<Control>Foo" is
// refused. Modifiers are not checked here.
Result<void> check_gtk_accelerator(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return fail("invalid accelerator `" + accelerator + "`: unknown key");
  return {};
}

// A page's accelerator text in GTK's form, once GTK knows its key.
Result<std::string> gtk_accelerator(std::string_view text) {
  // The syntax is converted first, and only a converted string's key is checked by GTK.
  auto gtk = accelerator_to_gtk(text);
  if (!gtk) return gtk;
  if (auto known = check_gtk_accelerator(*gtk); !known) return unexpected(known.error());
  return gtk;
}

// Builds a pixbuf over a copy of the straight RGBA rows: alpha on, 8 bits, stride width*4, which
// matches Image's unpadded layout. It is scaled bilinearly to 16x16 unless it already has that
// size, so a 32x32 icon is halved and a 10x10 one enlarged.
GObjectPtr<GdkPixbuf> icon_pixbuf(const Image& image) {
  GBytesPtr bytes(g_bytes_new(image.rgba().data(), image.rgba().size()));
  auto full = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
      static_cast<int>(image.height()), static_cast<int>(image.width() * 4)));
  if (image.width() == 16 && image.height() == 16) return full;
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR));
}

// The default menu bar: the editing commands, reload, and the window's own controls.
const char* const kDefaultMenu = R"({"items": [
  {"kind": "Submenu", "text": "Edit", "items": [
    {"kind": "Predefined", "item": "Cut"}, {"kind": "Predefined", "item": "Copy"},
    {"kind": "Predefined", "item": "Paste"}, {"kind": "Separator"},
    {"kind": "Predefined", "item": "SelectAll"}]},
  {"kind": "Submenu", "text": "View", "items": [{"kind": "Predefined", "item": "Reload"}]},
  {"kind": "Submenu", "text": "Window", "items": [
    {"kind": "Predefined", "item": "Minimize"}, {"kind": "Predefined", "item": "CloseWindow"}]}
]})";

}  // namespace

// request_close_ is what CloseWindow items call.
MenuModule::MenuModule(ResourceTable& resources, WindowDirectory windows, OutletFor outlet_for,
                       std::function<void(const std::string& window)> request_close)
    : resources_(resources),
      windows_(std::move(windows)),
      outlet_for_(std::move(outlet_for)),
      request_close_(std::move(request_close)) {}

// Builds the tree, then adds every node created in this call to the page's resource table in
// creation order. Items given by an earlier rid never reach made, so they keep their rid and
// channel. Each new node refers to the channel weakly, and only the root owns it. On a failed
// build, make returns before adding anything, so the page never sees part of a tree.
Result<std::shared_ptr<MenuNode>> MenuModule::make(const ModuleCall& call, MenuKind kind,
                                                   const nlohmann::json& options,
                                                   std::shared_ptr<PageChannel> channel) {
  const std::string& webview = call.webview_label;
  std::vector<std::shared_ptr<MenuNode>> made;
  // These lambdas capture webview, channel and made by reference. They are only called inside
  // build_menu_node below.
  MenuBuildContext context{[&](ResourceId rid) { return resources_.get<MenuNode>(webview, rid); },
                           [&](ResourceId rid) { return resources_.get<Image>(webview, rid); },
                           gtk_accelerator,
                           [&](const std::shared_ptr<MenuNode>& node) {
                             node->channel = channel;
                             made.push_back(node);
                           }};
  auto root = build_menu_node(kind, options, context);
  if (!root) return root;
  (*root)->owned_channel = std::move(channel);
  // Every node made gets an id the page can use, its resource id when it named none.
  for (const auto& node : made) {
    // If an item without an id is given rid 12, its id becomes "12", which is what its clicks
    // send.
    node->rid = resources_.add(webview, node);
    if (node->id.empty()) node->id = std::to_string(node->rid);
  }
  return root;
}

// Answers {rid, id, kind}. rid is null when the table has no entry at node->rid, or when that
// entry is another object, as after the page closed a node that still sits in a menu.
json MenuModule::describe(const std::string& webview, const std::shared_ptr<MenuNode>& node) {
  // The rid only while the page still holds the node by it.
  auto held = resources_.find(webview, node->rid);
  const bool holds = held && held->get() == node.get();
  return {{"rid", holds ? json(node->rid) : json(nullptr)},
          {"id", node->id},
          {"kind", std::string(menu_kind_name(node->kind))}};
}

const MenuModule::Table& MenuModule::commands() {
  static const Table table{{
      // Commands of another desktop's menu system: nothing to do here.
      {"set_as_windows_menu_for_nsapp",
       [](MenuModule&, ModuleCall&) -> BridgeResponse { return json_answer(nullptr); }},
      {"set_as_help_menu_for_nsapp",
       [](MenuModule&, ModuleCall&) -> BridgeResponse { return json_answer(nullptr); }},
      {"new",
       [](MenuModule& m, ModuleCall& call) -> BridgeResponse { return m.create(call, true); }},
      {"create_default",
       [](MenuModule& m, ModuleCall& call) -> BridgeResponse { return m.create(call, false); }},
      {"text", on_node([](NodeCall& n) -> BridgeResponse { return json_answer(n.node->text); })},
      {"is_enabled",
       on_node([](NodeCall& n) -> BridgeResponse { return json_answer(n.node->enabled); })},
      {"is_checked", on_node([](NodeCall& n) -> BridgeResponse {
         // Asking a non-Check item is an error, not false.
         if (n.node->kind != MenuKind::check) return failure("only a Check item can be checked");
         return json_answer(n.node->checked);
       })},
      {"items", on_node([](NodeCall& n) -> BridgeResponse {
         if (!n.node->holds_items()) return failure("only a Menu or a Submenu has items");
         // Lists only direct children, each described as {rid, id, kind}.
         json all = json::array();
         for (const auto& child : n.node->children)
           all.push_back(n.module.describe(n.call.webview_label, child));
         return json_answer(all);
       })},
      {"get", on_node([](NodeCall& n) -> BridgeResponse {
         auto id = n.args.string("id");
         if (!id) return argument_failure(id.error());
         // Searches below this node only, depth first. An unknown id answers null, not an error.
         auto found = n.node->find(*id);
         return json_answer(found ? n.module.describe(n.call.webview_label, found) : json(nullptr));
       })},
      {"popup", on_node([](NodeCall& n) -> BridgeResponse {
         if (!n.node->holds_items()) return failure("only a Menu or a Submenu can pop up");
         auto window = n.args.optional_string("window");
         if (!window) return argument_failure(window.error());
         auto at = n.args.optional_value("at");
         if (!at) return argument_failure(at.error());
         // The page's coordinates are doubles and are truncated to ints in popup. They are
         // relative to the window's GdkWindow.
         std::optional<std::pair<double, double>> point;
         if (*at) {
           const json& p = **at;
           if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
               !p["y"].is_number())
             return argument_failure(n.args.invalid("at", "expected {x, y} with numbers"));
           point = std::pair{p["x"].get<double>(), p["y"].get<double>()};
         }
         // Without window, the window the call came from is used, and the target must exist.
         const std::string target = window->value_or(n.call.window_label);
         if (!n.module.windows_.window(target)) return failure("window not found: " + target);
         n.module.popup(n.node, target, point);
         return json_answer(nullptr);
       })},
      {"set_as_window_menu", on_node([](NodeCall& n) -> BridgeResponse {
         // A Submenu is refused here; only a Menu can become a bar.
         if (n.node->kind != MenuKind::menu)
           return failure("only a Menu can be a window's menu bar");
         auto window = n.args.optional_string("window");
         if (!window) return argument_failure(window.error());
         const std::string target = window->value_or(n.call.window_label);
         if (!n.module.windows_.window(target)) return failure("window not found: " + target);
         n.module.attach(target, n.node);
         return json_answer(nullptr);
       })},
      {"set_as_app_menu", on_node([](NodeCall& n) -> BridgeResponse {
         if (n.node->kind != MenuKind::menu)
           return failure("only a Menu can be a window's menu bar");
         // Each window known now gets the same menu tree, with its own GTK widgets and accelerator
         // group.
         for (const auto& target : n.module.windows_.window_labels())
           n.module.attach(target, n.node);
         return json_answer(nullptr);
       })},
      {"set_text", on_node([](NodeCall& n) -> BridgeResponse {
         auto text = n.args.string("text");
         if (!text) return argument_failure(text.error());
         n.node->text = *text;
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"set_enabled", on_node([](NodeCall& n) -> BridgeResponse {
         auto enabled = n.args.boolean("enabled");
         if (!enabled) return argument_failure(enabled.error());
         n.node->enabled = *enabled;
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"set_checked", on_node([](NodeCall& n) -> BridgeResponse {
         auto checked = n.args.boolean("checked");
         if (!checked) return argument_failure(checked.error());
         // The argument is read before the kind is checked, so a missing or badly typed argument
         // is reported first.
         if (n.node->kind != MenuKind::check) return failure("only a Check item can be checked");
         n.node->checked = *checked;
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"set_accelerator", on_node([](NodeCall& n) -> BridgeResponse {
         // Null or absent clears the accelerator. Text goes through the same conversion and key
         // check as at creation.
         auto text = n.args.optional_string("accelerator");
         if (!text) return argument_failure(text.error());
         if (!*text) {
           n.node->accelerator.reset();
         } else {
           auto gtk = gtk_accelerator(**text);
           if (!gtk) return argument_failure(n.args.invalid("accelerator", gtk.error().message));
           n.node->accelerator = *gtk;
         }
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"set_icon", on_node([](NodeCall& n) -> BridgeResponse {
         // Null or absent clears the icon. Otherwise the id must name an Image the calling page
         // holds.
         auto icon = n.args.optional_u32("icon");
         if (!icon) return argument_failure(icon.error());
         if (!*icon) {
           n.node->icon.reset();
         } else {
           auto image = n.module.resources_.get<Image>(n.call.webview_label, **icon);
           if (!image) return failure(image.error().message);
           n.node->icon = *image;
         }
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"append", on_node([](NodeCall& n) -> BridgeResponse {
         // Inserting at children.size() places the items after the existing ones.
         return n.module.insert_items(n, n.node->children.size());
       })},
      {"prepend",
       on_node([](NodeCall& n) -> BridgeResponse { return n.module.insert_items(n, 0); })},
      {"insert", on_node([](NodeCall& n) -> BridgeResponse {
         // The items are checked before the position, as they are for append and prepend.
         return n.module.insert_items(n, std::numeric_limits<std::size_t>::max());
       })},
      {"remove", on_node([](NodeCall& n) -> BridgeResponse {
         // Takes the item's rid and erases only its first occurrence among direct children. The
         // item itself stays in the resource table.
         auto item = n.args.u32("item");
         if (!item) return argument_failure(item.error());
         auto found = n.module.resources_.get<MenuNode>(n.call.webview_label, *item);
         if (!found) return failure(found.error().message);
         auto& children = n.node->children;
         auto it = std::find(children.begin(), children.end(), *found);
         if (it == children.end()) return failure("the item is not in this menu");
         children.erase(it);
         n.changed = true;
         return json_answer(nullptr);
       })},
      {"remove_at", on_node([](NodeCall& n) -> BridgeResponse {
         auto position = n.args.u32("position");
         if (!position) return argument_failure(position.error());
         auto& children = n.node->children;
         // An out-of-range position answers null without error and changes nothing. Otherwise the
         // answer describes the removed node.
         if (*position >= children.size()) return json_answer(nullptr);
         auto removed = children[*position];
         children.erase(children.begin() + *position);
         n.changed = true;
         return json_answer(n.module.describe(n.call.webview_label, removed));
       })},
  }};
  return table;
}

// Wraps a body that takes a NodeCall. It reads rid, resolves it to a MenuNode held by the calling
// page, and runs the body. If the body set changed, it rebuilds the window bars that show this
// node. Popups are not tracked, so one that is already open keeps its old widgets.
MenuModule::Handler MenuModule::on_node(BridgeResponse (*body)(NodeCall& n)) {
  return [body](MenuModule& m, ModuleCall& call) -> BridgeResponse {
    NodeCall n{m, call, Arguments(call), nullptr};
    auto rid = n.args.u32("rid");
    if (!rid) return argument_failure(rid.error());
    auto node = m.resources_.get<MenuNode>(call.webview_label, *rid);
    if (!node) return failure(node.error().message);
    n.node = *node;
    BridgeResponse response = body(n);
    if (n.changed) m.refresh_window_menus(n.node.get());
    return response;
  };
}

// from_options true is "new", which needs a handler channel and reads kind and options. false is
// "create_default", which builds a Menu from kDefaultMenu and makes a channel only when a handler
// is passed. Predefined items work without a channel because their actions run here.
BridgeResponse MenuModule::create(ModuleCall& call, bool from_options) {
  const std::string& webview = call.webview_label;
  Arguments args(call);
  std::shared_ptr<PageChannel> channel;
  if (from_options || args.optional_value("handler").value_or(nullptr)) {
    auto id = args.channel("handler");
    if (!id) return argument_failure(id.error());
    auto outlet = outlet_for_(webview);
    if (!outlet) return failure("webview not found: " + webview);
    channel = std::make_shared<PageChannel>(*id, std::move(outlet));
  }
  MenuKind kind = MenuKind::menu;
  // Parsed on each call, so each call builds fresh nodes. For "new" it is replaced entirely.
  json options = json::parse(kDefaultMenu);
  if (from_options) {
    auto kind_name = args.string("kind");
    if (!kind_name) return argument_failure(kind_name.error());
    auto parsed = parse_menu_kind(*kind_name);
    if (!parsed) return argument_failure(args.invalid("kind", parsed.error().message));
    kind = *parsed;
    auto given = args.optional_value("options");
    if (!given) return argument_failure(given.error());
    // Missing options become null, which build_menu_node treats as {}.
    options = *given ? **given : json(nullptr);
  }
  auto node = make(call, kind, options, std::move(channel));
  // Any build error, including a bad accelerator or an unknown icon, is reported as an invalid
  // `options` argument.
  if (!node) return argument_failure(args.invalid("options", node.error().message));
  return json_answer(describe(webview, *node));
}

// `at`: where the items go; the largest value asks for the call's "position".
BridgeResponse MenuModule::insert_items(NodeCall& n, std::size_t at) {
  MenuNode& menu = *n.node;
  auto items = n.args.value("items");
  if (!items) return argument_failure(items.error());
  std::vector<std::shared_ptr<MenuNode>> adding;
  // A single id counts as a one-element list, so items: 5 behaves like items: [5].
  json list = (*items)->is_array() ? **items : json::array({**items});
  // Every item is resolved and checked before anything is inserted, so one bad id leaves the menu
  // unchanged. Items are not checked against each other, so the same item may be inserted twice.
  for (const auto& entry : list) {
    auto id = decode_u32(entry);
    if (!id) return argument_failure(n.args.invalid("items", id.error().message));
    auto item = resources_.get<MenuNode>(n.call.webview_label, *id);
    if (!item) return failure(item.error().message);
    if (auto ok = check_insertion(menu, **item); !ok) return failure(ok.error().message);
    adding.push_back(*item);
  }
  // Only insert reads position, which may equal the size. With 3 children, 3 appends and 4 fails.
  if (at == std::numeric_limits<std::size_t>::max()) {
    auto position = n.args.u32("position");
    if (!position) return argument_failure(position.error());
    if (*position > menu.children.size())
      return failure("position " + std::to_string(*position) + " is past the end of the menu (" +
                     std::to_string(menu.children.size()) + " items)");
    at = *position;
  }
  menu.children.insert(menu.children.begin() + static_cast<std::ptrdiff_t>(at), adding.begin(),
                       adding.end());
  n.changed = true;
  return json_answer(nullptr);
}

// Replaces whatever bar the window had, then builds through refresh_window_menus. Passing the menu
// as the changed node also rebuilds every other window whose menu contains it.
void MenuModule::attach(const std::string& window, std::shared_ptr<MenuNode> menu) {
  detach(window);
  // The entry holds the menu weakly, and refresh locks it. The bar and the accelerator group are
  // created during the refresh.
  window_menus_[window] = WindowMenu{menu, {}, {}};
  refresh_window_menus(menu.get());
}

// Destroying the bar takes it out of its box. The accelerator group is removed from the window
// only if the window still exists.
void MenuModule::detach(const std::string& window) {
  auto it = window_menus_.find(window);
  if (it == window_menus_.end()) return;
  GtkWindow* native = windows_.window(window);
  if (it->second.bar) gtk_widget_destroy(it->second.bar.get());
  if (native && it->second.accelerators)
    gtk_window_remove_accel_group(native, it->second.accelerators.get());
  window_menus_.erase(it);
}

// Rebuilds the bars of windows whose menu contains changed, or all bars when changed is null.
// Windows that have closed and menus that have been released are detached along the way.
void MenuModule::refresh_window_menus(const MenuNode* changed) {
  // Labels are copied first because detach erases from window_menus_ during the loop.
  std::vector<std::string> labels;
  for (const auto& [label, entry] : window_menus_) labels.push_back(label);
  for (const auto& label : labels) {
    WindowMenu& entry = window_menus_.at(label);
    GtkWindow* window = windows_.window(label);
    auto menu = entry.menu.lock();
    if (!window || !menu) {
      detach(label);
      continue;
    }
    if (changed && !menu->contains(changed)) continue;  // this bar shows nothing that changed
    if (entry.bar) gtk_widget_destroy(entry.bar.get());
    if (entry.accelerators) gtk_window_remove_accel_group(window, entry.accelerators.get());
    // Each rebuild gets a new accelerator group, so the old widgets' shortcuts leave the window
    // with them.
    entry.accelerators = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window, entry.accelerators.get());
    entry.bar = GObjectPtr<GtkWidget>::ref(gtk_menu_bar_new());
    fill(GTK_MENU_SHELL(entry.bar.get()), *menu, label, entry.accelerators.get());
    // The window holds a box with the web view; the bar goes on top of it.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    // pack_start followed by a move to index 0 puts the bar above the web view even though the box
    // already holds other children.
    gtk_box_pack_start(GTK_BOX(box), entry.bar.get(), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), entry.bar.get(), 0);
    gtk_widget_show_all(entry.bar.get());
  }
}

// Returns nullptr when the window has no bar.
GtkWidget* MenuModule::window_menu_bar(const std::string& window) const {
  auto it = window_menus_.find(window);
  return it == window_menus_.end() ? nullptr : it->second.bar.get();
}

// Appends children in order. Submenus recurse through item_widget, and all levels share one
// accelerator group.
void MenuModule::fill(GtkMenuShell* shell, const MenuNode& menu, const std::string& window,
                      GtkAccelGroup* accelerators) {
  for (const auto& child : menu.children)
    gtk_menu_shell_append(shell, item_widget(child, window, accelerators));
}

GtkWidget* MenuModule::item_widget(const std::shared_ptr<MenuNode>& node, const std::string& window,
                                   GtkAccelGroup* accelerators) {
  // Separators get no handler and no accelerator.
  if (node->kind == MenuKind::separator) return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  if (node->kind == MenuKind::check) {
    item = gtk_check_menu_item_new_with_label(node->text.c_str());
    // Set before the handler is connected: setting it activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  } else if (node->icon) {
    // An icon is shown as a box holding a 16x16 image and the label, 6 pixels apart. Check items
    // take the branch above and show no icon.
    item = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    auto pixbuf = icon_pixbuf(*node->icon);
    gtk_container_add(GTK_CONTAINER(row), gtk_image_new_from_pixbuf(pixbuf.get()));
    gtk_container_add(GTK_CONTAINER(row), gtk_label_new(node->text.c_str()));
    gtk_container_add(GTK_CONTAINER(item), row);
  } else {
    item = gtk_menu_item_new_with_label(node->text.c_str());
  }
  gtk_widget_set_sensitive(item, node->enabled);
  // A Menu or Submenu item opens its own GtkMenu. It returns here without an activate handler, and
  // its accelerator is not bound.
  if (node->kind == MenuKind::menu || node->kind == MenuKind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fill(GTK_MENU_SHELL(submenu), *node, window, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  // The stored GTK form is parsed again. If GTK reports no key, the item simply has no shortcut.
  if (node->accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(node->accelerator->c_str(), &key, &mods);
    if (key)
      gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
  }
  // Each widget gets its own ActivationData, which delete_boxed_closure frees when the connection
  // goes away with the widget.
  g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                          guard_callback([&] {
                            auto* d = static_cast<ActivationData*>(data);
                            auto node = d->node.lock();
                            if (!d->owner.alive() || !node) return;
                            d->module->activated(node, GTK_WIDGET(widget), d->window);
                          });
                        }),
                        new ActivationData{this, lifetime_.witness(), node, window},
                        &delete_boxed_closure<ActivationData>, G_CONNECT_DEFAULT);
  return item;
}

// A Check item first copies the widget's current state into the node, so is_checked matches what
// the user sees. An item without an action sends its id as JSON text through the channel while the
// channel lives, either the page's id such as "save" or a fallback such as "12".
void MenuModule::activated(const std::shared_ptr<MenuNode>& node, GtkWidget* widget,
                           const std::string& window) {
  if (node->kind == MenuKind::check)
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  if (!node->action) {
    if (auto channel = node->channel.lock()) channel->send(json_text(json(node->id)));
    return;
  }
  // The view is the first web view listed for this window. If none is found, the editing commands
  // and reload do nothing.
  GtkWindow* native = windows_.window(window);
  WebKitWebView* view = nullptr;
  for (const auto& [label, window_label] : windows_.webviews())
    if (window_label == window)
      if (GtkWidget* w = windows_.webview(label)) {
        view = WEBKIT_WEB_VIEW(w);
        break;
      }
  switch (*node->action) {
    case MenuAction::cut:
      if (view) webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::copy:
      if (view) webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::paste:
      if (view) webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::select_all:
      if (view) webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuAction::reload:
      if (view) webkit_web_view_reload(view);
      break;
    case MenuAction::minimize:
      if (native) gtk_window_iconify(native);
      break;
    case MenuAction::close_window:
      // The window closes as from its close button, so pages may still keep it open.
      request_close_(window);
      break;
  }
}

// Builds a new GtkMenu with its own accelerator group from the current tree on each call, so later
// edits do not change a popup that is already open.
void MenuModule::popup(const std::shared_ptr<MenuNode>& menu, const std::string& window,
                       std::optional<std::pair<double, double>> at) {
  GtkWindow* native = windows_.window(window);
  GtkWidget* popup = gtk_menu_new();
  auto accelerators = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_menu_set_accel_group(GTK_MENU(popup), accelerators.get());
  fill(GTK_MENU_SHELL(popup), *menu, window, accelerators.get());
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(native), nullptr);
  // A popup lives until it is dismissed.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // The menu is destroyed from an idle callback, which holds its own reference
                     // until it runs, rather than inside the deactivate signal.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  gtk_widget_show_all(popup);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(native));
  // A window that is not realized has no GdkWindow, so nothing pops up.
  if (!gdk_window) return;
  GdkRectangle rect{0, 0, 1, 1};
  // Without at, the pointer's position in the window is used. If no pointer device is found, the
  // menu opens at 0,0.
  if (at) {
    rect.x = static_cast<int>(at->first);
    rect.y = static_cast<int>(at->second);
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(native)));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_window_get_device_position(gdk_window, pointer, &rect.x, &rect.y, nullptr);
  }
  // Mapping north-west to north-west puts the menu's top-left corner on the 1x1 rect at the point.
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace kestrova
