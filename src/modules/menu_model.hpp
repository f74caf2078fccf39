#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"
#include "modules/resource_table.hpp"

namespace kestrova {

class Image;

enum class MenuKind { menu, submenu, item, check, separator, predefined };

// What a built-in item does instead of telling the page.
enum class MenuAction { cut, copy, paste, select_all, reload, minimize, close_window };

// One node of a page's menu: a menu bar or popup (menu), a submenu, or an item.
class MenuNode : public Resource {
 public:
  MenuKind kind = MenuKind::item;
  ResourceId rid = 0;  // the id the page holds it by, given when it is made
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // in GTK's syntax, e.g. "<Control><Shift>n"
  std::shared_ptr<Image> icon;
  std::optional<MenuAction> action;  // predefined items
  std::vector<std::shared_ptr<MenuNode>> children;
  // The page channel activations go to. The node a page's `new` made owns it (releasing that
  // node ends the channel); the items made with it only refer to it.
  std::shared_ptr<PageChannel> owned_channel;
  std::weak_ptr<PageChannel> channel;

  bool holds_items() const { return kind == MenuKind::menu || kind == MenuKind::submenu; }
  // Whether `other` is this node or somewhere below it.
  bool contains(const MenuNode* other) const;
  // The first node below this one (depth first) with that id.
  std::shared_ptr<MenuNode> find(std::string_view id) const;
};

std::string_view menu_kind_name(MenuKind kind);
Result<MenuKind> parse_menu_kind(std::string_view name);
Result<MenuAction> parse_menu_action(std::string_view name);

// Turns "CmdOrCtrl+Shift+N" (or GTK's own "<Control><Shift>n") into GTK's syntax. The key name
// is checked by the caller against GTK's key names.
Result<std::string> accelerator_to_gtk(std::string_view text);

// How the parser reaches objects a page already holds.
struct MenuBuildContext {
  std::function<Result<std::shared_ptr<MenuNode>>(ResourceId)> existing_item;
  std::function<Result<std::shared_ptr<Image>>(ResourceId)> image;
  // A page's accelerator text in GTK's form (accelerator_to_gtk, and a check of the key).
  std::function<Result<std::string>(std::string_view text)> accelerator;
  // Called for every node made, in creation order: gives it its id when the page gave none.
  std::function<void(const std::shared_ptr<MenuNode>&)> made;
};

// Makes a node of that kind from the page's options ({id, text, enabled, checked,
// accelerator, icon, item, items}); items of menus and submenus are option objects with a
// `kind`, or ids of items the page made before.
Result<std::shared_ptr<MenuNode>> build_menu_node(MenuKind kind, const nlohmann::json& options,
                                                  const MenuBuildContext& context);

// Whether `item` may go into `menu`: menus hold items, never a menu bar, never themselves.
Result<void> check_insertion(const MenuNode& menu, const MenuNode& item);

}  // namespace kestrova
