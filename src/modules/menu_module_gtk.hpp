#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/answers.hpp"
#include "bridge/arguments.hpp"
#include "glib/gobject_ptr.hpp"
#include "modules/answering_module.hpp"
#include "modules/menu_model.hpp"
#include "modules/resource_table.hpp"
#include "modules/window_module_gtk.hpp"
#include "support/lifetime.hpp"

namespace kestrova {

// Native menus built by pages: menu bars above the web view, popups, and items whose
// activation reaches the page on the channel given when they were made.
class MenuModule : public AnsweringModule<MenuModule> {
 public:
  using OutletFor = std::function<std::shared_ptr<ScriptOutlet>(const std::string& webview)>;

  MenuModule(ResourceTable& resources, WindowDirectory windows, OutletFor outlet_for,
             std::function<void(const std::string& window)> request_close);
  static const Table& commands();

  // Rebuilds the window menus from their models (only those holding `changed`, when given); a
  // menu the page released goes away.
  void refresh_window_menus(const MenuNode* changed = nullptr);
  // The menu bar shown in the window, if any (for tests and the shell).
  GtkWidget* window_menu_bar(const std::string& window) const;

 private:
  struct WindowMenu {
    std::weak_ptr<MenuNode> menu;
    GObjectPtr<GtkWidget> bar;
    GObjectPtr<GtkAccelGroup> accelerators;
  };

  // A command about a menu or item the page holds ("rid"). A body that changes the menu says so,
  // and the window menus are rebuilt after it.
  struct NodeCall {
    MenuModule& module;
    ModuleCall& call;
    Arguments args;
    std::shared_ptr<MenuNode> node;
    bool changed = false;
  };
  static Handler on_node(BridgeResponse (*body)(NodeCall& n));
  BridgeResponse create(ModuleCall& call, bool from_options);
  BridgeResponse insert_items(NodeCall& n, std::size_t at);
  Result<std::shared_ptr<MenuNode>> make(const ModuleCall& call, MenuKind kind,
                                         const nlohmann::json& options,
                                         std::shared_ptr<PageChannel> channel);
  nlohmann::json describe(const std::string& webview, const std::shared_ptr<MenuNode>& node);
  void attach(const std::string& window, std::shared_ptr<MenuNode> menu);
  void detach(const std::string& window);
  void fill(GtkMenuShell* shell, const MenuNode& menu, const std::string& window,
            GtkAccelGroup* accelerators);
  GtkWidget* item_widget(const std::shared_ptr<MenuNode>& node, const std::string& window,
                         GtkAccelGroup* accelerators);
  void activated(const std::shared_ptr<MenuNode>& node, GtkWidget* widget,
                 const std::string& window);
  void popup(const std::shared_ptr<MenuNode>& menu, const std::string& window,
             std::optional<std::pair<double, double>> at);

  ResourceTable& resources_;
  WindowDirectory windows_;
  OutletFor outlet_for_;
  std::function<void(const std::string&)> request_close_;
  std::map<std::string, WindowMenu> window_menus_;  // by window label
  // Last, so that it ends first: a menu item that fires while the rest go finds it gone.
  Lifetime lifetime_;
};

}  // namespace kestrova
