/*
 * Parses a page's JSON menu description into a tree of MenuNode objects and checks that it is
 * valid. build_menu_node walks the options depth first and reaches icons, earlier items and
 * accelerator text through the MenuBuildContext callbacks. It reports each new node to
 * context.made before building that node's children, so nodes are reported parent first. The kind
 * and predefined-action tables map page names to enums in both directions, and accelerator_to_gtk
 * rewrites the "Ctrl+Shift+N" style into GTK's bracket form. check_insertion is the one rule for
 * nesting, used here and for later edits: it keeps Menu nodes out of items and keeps trees free of
 * cycles.
 */
#include "modules/menu_model.hpp"

#include <array>
#include <cctype>

#include "support/ascii.hpp"
#include "support/json_text.hpp"

namespace kestrova {

namespace {

// Pairs each kind with the name pages use. The table is searched in both directions, so each name
// must stay unique.
struct KindName {
  MenuKind kind;
  std::string_view name;
};
constexpr std::array kKindNames = {
    KindName{MenuKind::menu, "Menu"},           KindName{MenuKind::submenu, "Submenu"},
    KindName{MenuKind::item, "MenuItem"},       KindName{MenuKind::check, "Check"},
    KindName{MenuKind::separator, "Separator"}, KindName{MenuKind::predefined, "Predefined"}};

// The page name, label and GTK accelerator a predefined item starts with. A page's text or
// accelerator option replaces the last two.
struct ActionDefaults {
  MenuAction action;
  std::string_view name, text, accelerator;
};
constexpr std::array kActions = {
    ActionDefaults{MenuAction::cut, "Cut", "Cut", "<Control>x"},
    ActionDefaults{MenuAction::copy, "Copy", "Copy", "<Control>c"},
    ActionDefaults{MenuAction::paste, "Paste", "Paste", "<Control>v"},
    ActionDefaults{MenuAction::select_all, "SelectAll", "Select All", "<Control>a"},
    ActionDefaults{MenuAction::reload, "Reload", "Reload", "<Control>r"},
    ActionDefaults{MenuAction::minimize, "Minimize", "Minimize", "<Control>m"},
    ActionDefaults{MenuAction::close_window, "CloseWindow", "Close Window", "<Control>w"}};

// Linear lookup. Every MenuAction enumerator has a row in kActions, so the loop finds a row for
// any parsed action.
const ActionDefaults& defaults_of(MenuAction action) {
  for (const auto& a : kActions)
    if (a.action == action) return a;
  return kActions.front();
}

// Names the JSON type found, such as "number" or "array", for error messages.
std::string describe_type(const nlohmann::json& value) {
  return value.type_name();
}

// Absent and null both mean "not given" and yield an empty optional. Any other non-string is an
// error, so {"text": 5} fails rather than being ignored.
Result<std::optional<std::string>> optional_text(const nlohmann::json& options,
                                                 std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return fail("menu option `" + std::string(key) + "` must be a string, not " +
                describe_type(*it));
  return std::optional<std::string>(it->get<std::string>());
}

// Follows the same rule as optional_text, for booleans: {"enabled": "yes"} is an error, not true.
Result<std::optional<bool>> optional_flag(const nlohmann::json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>{};
  if (!it->is_boolean())
    return fail("menu option `" + std::string(key) + "` must be a boolean, not " +
                describe_type(*it));
  return std::optional<bool>(it->get<bool>());
}

// Accepts only unsigned JSON integers that fit in 32 bits. -1, 1.5 and 4294967296 are refused, and
// the message quotes the value.
Result<ResourceId> resource_id(const nlohmann::json& value, std::string_view what) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<ResourceId>(value.get<std::uint64_t>());
  return fail(std::string(what) + " must be a resource id, not " + json_text(value));
}

}  // namespace

// True when other is this node or anywhere in its subtree. It is used to refuse insertions that
// would make a node its own ancestor, and to skip window bars that a change does not touch.
bool MenuNode::contains(const MenuNode* other) const {
  if (this == other) return true;
  for (const auto& child : children)
    if (child->contains(other)) return true;
  return false;
}

// Pre-order search: a child's own id is checked before its subtree, and earlier siblings win, so
// with duplicate ids the first in display order is returned. The node's own id is never compared.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view wanted) const {
  for (const auto& child : children) {
    if (child->id == wanted) return child;
    if (auto below = child->find(wanted)) return below;
  }
  return nullptr;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "MenuItem";
}

// Names are case sensitive, so "menuitem" is refused.
Result<MenuKind> parse_menu_kind(std::string_view name) {
  for (const auto& k : kKindNames)
    if (k.name == name) return k.kind;
  return fail("unknown menu kind `" + std::string(name) +
              "`, expected Menu, Submenu, MenuItem, Check, Separator or Predefined");
}

Result<MenuAction> parse_menu_action(std::string_view name) {
  for (const auto& a : kActions)
    if (a.name == name) return a.action;
  return fail("unknown predefined item `" + std::string(name) +
              "`, expected Cut, Copy, Paste, SelectAll, Reload, Minimize or CloseWindow");
}

Result<std::string> accelerator_to_gtk(std::string_view text) {
  auto invalid = [&](std::string why) {
    return fail("invalid accelerator `" + std::string(text) + "`: " + why);
  };
  if (text.empty()) return invalid("it is empty");
  // The bracket form is returned unchecked here. Its key is checked by the caller, as
  // gtk_accelerator does.
  if (text.front() == '<') return std::string(text);  // already GTK's form
  std::string modifiers, key;
  std::size_t start = 0;
  // Each pass takes one "+"-separated part. Parts before the last are modifiers and the last is
  // the key, so "CmdOrCtrl+Shift+N" gives "<Control><Shift>" and the key "N".
  while (true) {
    std::size_t plus = text.find('+', start);
    // "Ctrl++" names the plus key.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    // For "Ctrl++", the first part is "Ctrl". The next search starts at 5 and finds the '+' at 5,
    // which is also the last character, so plus becomes npos and the key is "+", which maps to
    // "<Control>plus".
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (plus == std::string_view::npos) {
      key = std::string(part);
      break;
    }
    std::string lower = ascii_lowercase(part);
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
        lower == "commandorcontrol")
      modifiers += "<Control>";
    else if (lower == "shift")
      modifiers += "<Shift>";
    else if (lower == "alt" || lower == "option")
      modifiers += "<Alt>";
    else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command")
      modifiers += "<Super>";
    else
      return invalid("unknown modifier `" + std::string(part) + "`");
    start = plus + 1;
  }
  // "Ctrl+" ends here: after "Ctrl" no '+' remains, and the key part is empty.
  if (key.empty()) return invalid("no key after the modifiers");
  // Maps friendly names to GTK key names, compared in lowercase, so "Esc" and "escape" both give
  // "Escape".
  static const std::array<std::pair<std::string_view, std::string_view>, 12> kKeyNames = {
      {{"enter", "Return"},
       {"return", "Return"},
       {"esc", "Escape"},
       {"escape", "Escape"},
       {"space", "space"},
       {"backspace", "BackSpace"},
       {"plus", "plus"},
       {"+", "plus"},
       {"-", "minus"},
       {"up", "Up"},
       {"down", "Down"},
       {"delete", "Delete"}}};
  std::string lower = ascii_lowercase(key);
  for (const auto& [name, gtk] : kKeyNames)
    if (lower == name) return modifiers + std::string(gtk);
  // A single letter is lowercased, so "N" becomes "n". Any other key, such as "F5" or "Home",
  // passes through unchanged for GTK to judge.
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) return modifiers + lower;
  return modifiers + key;
}

Result<std::shared_ptr<MenuNode>> build_menu_node(MenuKind kind, const nlohmann::json& options,
                                                  const MenuBuildContext& context) {
  // Null options act as {}. Any other value that is not an object is refused.
  if (!options.is_null() && !options.is_object())
    return fail("menu options must be an object, not " + describe_type(options));
  static const nlohmann::json kNoOptions = nlohmann::json::object();
  const nlohmann::json& o = options.is_null() ? kNoOptions : options;

  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  // Predefined items get their label and accelerator from kActions first, so the generic text and
  // accelerator options below can override them.
  if (kind == MenuKind::predefined) {
    auto name = optional_text(o, "item");
    if (!name) return unexpected(name.error());
    if (!*name) return fail("a predefined menu item needs `item`");
    auto action = parse_menu_action(**name);
    if (!action) return unexpected(action.error());
    node->action = *action;
    node->text = defaults_of(*action).text;
    node->accelerator = std::string(defaults_of(*action).accelerator);
  }
  auto id = optional_text(o, "id");
  if (!id) return unexpected(id.error());
  if (*id) node->id = **id;
  auto text = optional_text(o, "text");
  if (!text) return unexpected(text.error());
  if (*text) node->text = **text;
  auto enabled = optional_flag(o, "enabled");
  if (!enabled) return unexpected(enabled.error());
  node->enabled = enabled->value_or(true);
  auto checked = optional_flag(o, "checked");
  if (!checked) return unexpected(checked.error());
  // `*checked` tests whether the option is present, so even "checked": false on a non-Check node
  // is refused.
  if (*checked && kind != MenuKind::check) return fail("only a Check item can be checked");
  node->checked = checked->value_or(false);
  // The context turns the text into GTK form and checks the key. A failure aborts the whole build.
  if (auto it = o.find("accelerator"); it != o.end() && !it->is_null()) {
    if (!it->is_string())
      return fail("menu option `accelerator` must be a string, not " + describe_type(*it));
    auto gtk = context.accelerator(it->get<std::string>());
    if (!gtk) return unexpected(gtk.error());
    node->accelerator = *gtk;
  }
  if (auto it = o.find("icon"); it != o.end() && !it->is_null()) {
    auto rid = resource_id(*it, "menu option `icon`");
    if (!rid) return unexpected(rid.error());
    auto image = context.image(*rid);
    if (!image) return unexpected(image.error());
    node->icon = *image;
  }
  // Runs before the children are built, so the made callback sees nodes parent first. Nodes
  // reported before a later failure stay reported, but the error is still returned.
  if (context.made) context.made(node);

  auto items = o.find("items");
  if (items == o.end() || items->is_null()) return node;
  // Items on a MenuItem, Check, Separator or Predefined node are an error, not ignored.
  if (!node->holds_items()) return fail("only a Menu or a Submenu has items");
  if (!items->is_array())
    return fail("menu option `items` must be an array, not " + describe_type(*items));
  for (const auto& entry : *items) {
    std::shared_ptr<MenuNode> child;
    // An object builds a new child, whose kind defaults to MenuItem. Anything else must be the
    // resource id of an item the page already holds, and that node is shared into this menu.
    if (entry.is_object()) {
      auto kind_name = optional_text(entry, "kind");
      if (!kind_name) return unexpected(kind_name.error());
      auto child_kind = parse_menu_kind(kind_name->value_or("MenuItem"));
      if (!child_kind) return unexpected(child_kind.error());
      auto made = build_menu_node(*child_kind, entry, context);
      if (!made) return unexpected(made.error());
      child = *made;
    } else {
      auto rid = resource_id(entry, "a menu item");
      if (!rid) return unexpected(rid.error());
      auto existing = context.existing_item(*rid);
      if (!existing) return unexpected(existing.error());
      child = *existing;
    }
    // Runs per child, so a Menu given as an item is refused before it is linked.
    if (auto ok = check_insertion(*node, *child); !ok) return unexpected(ok.error());
    node->children.push_back(std::move(child));
  }
  return node;
}

// The order of the checks decides which message the page sees. contains walks item's whole
// subtree, so an item holding menu anywhere below it is refused.
Result<void> check_insertion(const MenuNode& menu, const MenuNode& item) {
  if (!menu.holds_items()) return fail("only a Menu or a Submenu has items");
  if (item.kind == MenuKind::menu) return fail("a Menu cannot be an item; use a Submenu");
  if (item.contains(&menu)) return fail("a menu cannot contain itself");
  return {};
}

}  // namespace kestrova
