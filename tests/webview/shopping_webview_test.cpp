#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <string>

#include "glib/gobject_ptr.hpp"
#include "webview/find_bar_gtk.hpp"
#include "webview/navigation_gtk.hpp"
#include "webview_harness.hpp"

// The shopper's path through the store: forms, links to other programs, other sites.

namespace kestrova::testing {
namespace {

const char kCheckout[] =
    "<!doctype html><title>Checkout</title>"
    "<form method=post action=/order><input name=item value=teapot>"
    "<input id=note name=note></form>"
    "<a id=mail href='mailto:help@kestrova.test?subject=Order'>Mail us</a>"
    "<a id=call href='tel:+442079460000'>Call us</a>";
const char kOrderPlaced[] = "<!doctype html><title>Order placed</title><p>Thank you";

// What the test's mail program was given, one line per launch.
std::string launches_recorded(const std::string& record) {
  gchar* text = nullptr;
  if (!g_file_get_contents(record.c_str(), &text, nullptr, nullptr)) return {};
  GCharPtr owned(text);
  return text;
}

class Shopping : public SharedShellTest<Shopping> {
 protected:
  static void SetUpTestSuite() {
    // A mail program of the test's own, the desktop's handler for mailto: in the private XDG
    // folders: it writes down the address it was given. Nothing handles tel:.
    const std::string data = g_get_user_data_dir(), config = g_get_user_config_dir();
    g_mkdir_with_parents((data + "/applications").c_str(), 0700);
    g_mkdir_with_parents(config.c_str(), 0700);
    mail_record_ = data + "/mailto.txt";
    const std::string handler = data + "/record-mailto";
    // One line per launch, written in one go.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << mail_record_ << "'\n";
    chmod(handler.c_str(), 0700);
    std::ofstream(data + "/applications/kestrova-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" << handler
        << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=kestrova-test-mail.desktop\n";

    server_ = std::make_unique<StoreServer>();
    server_->serve("/checkout", kCheckout);
    server_->serve("/order", kOrderPlaced, {{"Cache-Control", "no-store"}});
    start(start_shell_at(server_->url() + "checkout"));
  }
  static std::string title() {
    const char* t = webkit_web_view_get_title(view());
    return t ? t : "";
  }
  // A script that must come back after everything the page did before it.
  static std::string page_title() { return run_script(view(), "return document.title").json; }

  static inline std::string mail_record_;
};

TEST_F(Shopping, AFormIsSentAgainOnlyWhenTheShopperSaysSo) {
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  ASSERT_TRUE(run_script(view(), "document.forms[0].submit(); return 1").ok);
  ASSERT_TRUE(
      wait_until([] { return title() == "Order placed" && !webkit_web_view_is_loading(view()); }));
  ASSERT_EQ(server_->count("POST", "/order"), 1u);

  // Each way of loading the order page again asks, and Cancel sends nothing.
  const std::vector<std::pair<const char*, std::function<void()>>> agains = {
      {"reload", [] { webkit_web_view_reload(view()); }},
      {"reload bypassing the cache", [] { webkit_web_view_reload_bypass_cache(view()); }},
  };
  for (const auto& [how, again] : agains) {
    again();
    GtkDialog* question = nullptr;
    ASSERT_TRUE(wait_until([&] { return (question = open_question(sut_->window())) != nullptr; }))
        << how;
    EXPECT_EQ(dialog_text(question), "Send the form again?");
    gtk_dialog_response(question, GTK_RESPONSE_CANCEL);
    EXPECT_EQ(open_question(sut_->window()), nullptr);
    EXPECT_EQ(page_title(), "\"Order placed\"") << how;
    EXPECT_EQ(server_->count("POST", "/order"), 1u) << how;
  }

  // Back to the form, then forward onto the order: the page comes back from the back/forward
  // cache, and no form is sent.
  webkit_web_view_go_back(view());
  ASSERT_TRUE(
      wait_until([] { return title() == "Checkout" && !webkit_web_view_is_loading(view()); }));
  webkit_web_view_go_forward(view());
  ASSERT_TRUE(
      wait_until([] { return title() == "Order placed" && !webkit_web_view_is_loading(view()); }));
  EXPECT_EQ(server_->count("POST", "/order"), 1u);

  // Send Again sends it once.
  webkit_web_view_reload(view());
  GtkDialog* question = nullptr;
  ASSERT_TRUE(wait_until([&] { return (question = open_question(sut_->window())) != nullptr; }));
  gtk_dialog_response(question, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_until([] { return server_->count("POST", "/order") == 2; }));
  ASSERT_TRUE(
      wait_until([] { return title() == "Order placed" && !webkit_web_view_is_loading(view()); }));
  EXPECT_EQ(server_->count("POST", "/order"), 2u);

  // The page's own reload asks WebKit for the page again without its form: nothing to ask.
  const std::size_t gets = server_->count("GET", "/order");
  // The reload is over when its own load finishes: "not loading" alone can be read before
  // WebKit has heard that the page's reload began, and the next test's load would then
  // take this one's end for its own.
  bool reload_finished = false;
  const gulong finishes = g_signal_connect(
      view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &reload_finished);
  ASSERT_TRUE(run_script(view(), "location.reload(); return 1").ok);
  ASSERT_TRUE(wait_until([&] { return server_->count("GET", "/order") == gets + 1; }));
  EXPECT_EQ(server_->count("POST", "/order"), 2u);
  const bool reloaded =
      wait_until([&] { return reload_finished && !webkit_web_view_is_loading(view()); });
  g_signal_handler_disconnect(view(), finishes);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(open_question(sut_->window()), nullptr);
}

TEST_F(Shopping, MailAndPhoneLinksGoToTheDesktopAndThePageStays) {
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  const ScriptResult noted =
      run_script(view(), "document.getElementById('note').value = 'ring first'; return 1");
  ASSERT_TRUE(noted.ok) << noted.error;
  const std::size_t loads = server_->requests().size();

  ASSERT_TRUE(run_script(view(), "document.getElementById('mail').click(); return 1").ok);
  ASSERT_TRUE(wait_until([] { return !launches_recorded(mail_record_).empty(); }));
  EXPECT_EQ(launches_recorded(mail_record_), "mailto:help@kestrova.test?subject=Order\n");
  EXPECT_EQ(run_script(view(), "return document.getElementById('note').value").json,
            "\"ring first\"");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(notice_bar(view()))));

  // Nothing opens tel: here: one line over the page says so, and the page is as it was.
  ASSERT_TRUE(run_script(view(), "document.getElementById('call').click(); return 1").ok);
  ASSERT_TRUE(wait_until([] { return gtk_widget_get_visible(GTK_WIDGET(notice_bar(view()))); }));
  EXPECT_EQ(
      run_script(view(), "return [document.title, document.getElementById('note').value]").json,
      "[\"Checkout\",\"ring first\"]");
  EXPECT_EQ(g_strcmp0(webkit_web_view_get_uri(view()), (server_->url() + "checkout").c_str()), 0);
  EXPECT_EQ(server_->requests().size(), loads);  // nothing was loaded again
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(notice_bar(view()))));
  ASSERT_NE(children, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(children->data)),
               "No application on this computer opens “tel:” links.");
  g_list_free(children);
  // The next page clears it.
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(notice_bar(view()))));
}

TEST_F(Shopping, APageCannotOpenAnotherProgramByItself) {
  g_remove(mail_record_.c_str());
  server_->serve("/pushy",
                 "<!doctype html><title>Pushy</title><script>"
                 "location.href = 'mailto:victim@kestrova.test';</script>");
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "pushy"));
  // The click that follows is heard: had the page's own navigation launched the mail
  // program, its address would be the one written down first.
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  ASSERT_TRUE(run_script(view(), "document.getElementById('mail').click(); return 1").ok);
  ASSERT_TRUE(wait_until([] { return !launches_recorded(mail_record_).empty(); }));
  EXPECT_EQ(launches_recorded(mail_record_), "mailto:help@kestrova.test?subject=Order\n");
}

TEST_F(Shopping, TheFailurePageNamesTheSiteThatFailed) {
  std::uint16_t port = 0;
  const int closed = bound_loopback_socket(port);  // bound, never listening: refused
  const std::string host = "127.0.0.1:" + std::to_string(port);
  webkit_web_view_load_uri(view(), ("http://" + host + "/pay").c_str());
  EXPECT_TRUE(wait_until([&] { return title() == host + " cannot be reached"; })) << title();
  close(closed);
}

TEST_F(Shopping, TheSiteBarNamesAnotherSiteAndLeadsBackToTheStore) {
  StoreServer elsewhere;
  GtkWidget* bar = GTK_WIDGET(site_bar(view()));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  // Hidden, it takes no room: the web view has the whole window below the title bar.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(sut_->window()));
  EXPECT_TRUE(wait_until([&] {
    return gtk_widget_get_allocated_height(GTK_WIDGET(view())) ==
           gtk_widget_get_allocated_height(content);
  }));
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/"));
  EXPECT_FALSE(gtk_widget_get_visible(bar));

  ASSERT_TRUE(load_and_wait(view(), elsewhere.url() + "login"));
  ASSERT_TRUE(gtk_widget_get_visible(bar));
  std::string shown;
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_LABEL(c->data)) shown = gtk_label_get_text(GTK_LABEL(c->data));
  g_list_free(children);
  const std::string host = elsewhere.url().substr(std::string("http://").size());
  EXPECT_EQ(shown, host.substr(0, host.size() - 1) + " — not secure");

  gtk_info_bar_response(GTK_INFO_BAR(bar), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(
      wait_until([] { return title() == "Checkout" && !webkit_web_view_is_loading(view()); }));
  EXPECT_FALSE(gtk_widget_get_visible(bar));
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

// The program's other top-level windows over `main`, its dialogs left out.
std::vector<GtkWindow*> popups_over(GtkWindow* main) {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (!GTK_IS_DIALOG(w->data) && gtk_window_get_transient_for(GTK_WINDOW(w->data)) == main &&
        gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found.push_back(GTK_WINDOW(w->data));
  g_list_free(all);
  return found;
}

WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

const char kPayPage[] =
    "<!doctype html><title>Pay</title><script>"
    "window.opener && window.opener.postMessage('paid:' + document.cookie, '*');</script>";

TEST_F(Shopping, APaymentPopupOpensSharesTheSessionTalksBackAndCloses) {
  server_->serve("/pay", kPayPage);
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "checkout"));
  ASSERT_TRUE(run_script(view(),
                         "document.cookie = 'basket=7'; window.heard = [];"
                         "addEventListener('message', e => window.heard.push(e.data));"
                         "return 1")
                  .ok);
  const std::size_t pays = server_->count("GET", "/pay");
  // A click's window.open (scripts run by the program count as the shopper's).
  EXPECT_EQ(
      run_script(view(), "return window.open('/pay', 'pay', 'width=480,height=600') !== null").json,
      "true");
  std::vector<GtkWindow*> popups;
  ASSERT_TRUE(wait_until([&] { return (popups = popups_over(sut_->window())).size() == 1; }));
  GtkWindow* popup = popups.front();
  WebKitWebView* popup_view = web_view_in(GTK_WIDGET(popup));
  ASSERT_NE(popup_view, nullptr);
  ASSERT_TRUE(wait_until([&] { return g_strcmp0(gtk_window_get_title(popup), "Pay") == 0; }));
  EXPECT_EQ(server_->count("GET", "/pay"), pays + 1);
  EXPECT_EQ(server_->requests().back().cookie, "basket=7");
  int width = 0, height = 0;
  gtk_window_get_size(popup, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(480, 600));
  ASSERT_TRUE(wait_until([] { return run_script(view(), "return window.heard").json != "[]"; }));
  EXPECT_EQ(run_script(view(), "return window.heard").json, "[\"paid:basket=7\"]");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(site_bar(popup_view))));

  // The popup's own window.close() closes it; the main window stays.
  auto watched = GObjectPtr<GtkWidget>::ref(GTK_WIDGET(popup));
  ASSERT_TRUE(run_script(popup_view, "window.close(); return 1").ok);
  ASSERT_TRUE(wait_until([&] {
    return gtk_widget_in_destruction(watched.get()) || !gtk_widget_get_visible(watched.get());
  }));
  EXPECT_TRUE(popups_over(sut_->window()).empty());
  EXPECT_EQ(run_script(view(), "return document.title").json, "\"Checkout\"");
}

TEST_F(Shopping, ALinkToANewWindowOpensAPopupAtItsAddress) {
  server_->serve("/terms", "<!doctype html><title>Terms</title>");
  server_->serve("/links",
                 "<!doctype html><title>Links</title>"
                 "<a id=terms target=_blank href=/terms>Terms</a>");
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "links"));
  ASSERT_TRUE(run_script(view(), "document.getElementById('terms').click(); return 1").ok);
  std::vector<GtkWindow*> popups;
  ASSERT_TRUE(wait_until([&] { return (popups = popups_over(sut_->window())).size() == 1; }));
  WebKitWebView* popup_view = web_view_in(GTK_WIDGET(popups.front()));
  ASSERT_TRUE(
      wait_until([&] { return g_strcmp0(gtk_window_get_title(popups.front()), "Terms") == 0; }));
  EXPECT_EQ(webkit_web_view_get_uri(popup_view), server_->url() + "terms");
  EXPECT_EQ(run_script(view(), "return document.title").json, "\"Links\"");
  gtk_widget_destroy(GTK_WIDGET(popups.front()));  // the shopper closes it
  EXPECT_TRUE(popups_over(sut_->window()).empty());
}

TEST_F(Shopping, APopupNoClickStartedStaysBlocked) {
  server_->serve("/pushy-popup",
                 "<!doctype html><title>x</title><script>"
                 "document.title = String(window.open('/pay'));</script>");
  ASSERT_TRUE(load_and_wait(view(), server_->url() + "pushy-popup"));
  EXPECT_EQ(run_script(view(), "return document.title").json, "\"null\"");
  EXPECT_TRUE(popups_over(sut_->window()).empty());
}

TEST_F(Shopping, APopupOfTheProgramsOwnPagesHasNoBridge) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/"));
  ASSERT_TRUE(run_script(view(), "return window.open('webhost://localhost/', 'own') !== null").ok);
  std::vector<GtkWindow*> popups;
  ASSERT_TRUE(wait_until([&] { return (popups = popups_over(sut_->window())).size() == 1; }));
  WebKitWebView* popup_view = web_view_in(GTK_WIDGET(popups.front()));
  ASSERT_TRUE(wait_until([&] {
    return g_strcmp0(webkit_web_view_get_uri(popup_view), "webhost://localhost/") == 0 &&
           !webkit_web_view_is_loading(popup_view) &&
           run_script(popup_view, "return document.readyState").json == "\"complete\"";
  }));
  // No message handler. (A popup of its opener's own origin keeps the window object of its
  // first, blank document, as the web wants, and with it what WebKit ran there: the page
  // scripts may be found in it, as they may through `window.opener`. No call of it is answered.)
  EXPECT_EQ(run_script(popup_view, "return typeof window.webkit?.messageHandlers?.ipc").json,
            "\"undefined\"");
  // A call made by hand to the bridge's scheme, with the right key, reaches the module from the
  // main window and is refused from the popup, as from a window the bridge does not know.
  auto counting = std::make_shared<CountingModule>();
  sut_->shell->bridge().modules().add("image", counting);
  const std::string call =
      "try { const r = await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST',"
      " body: '{}', headers: {'Content-Type': 'application/json', 'Webhost-Invoke-Key': '" +
      sut_->shell->invoke_key() +
      "', 'Webhost-Callback': '1', 'Webhost-Error': '2'}});"
      " return [r.status, await r.text()]; } catch (e) { return String(e); }";
  const ScriptResult from_main = run_script(view(), call);
  EXPECT_EQ(from_main.json, "[200,\"1\"]") << from_main.error;
  const ScriptResult from_popup = run_script(popup_view, call);
  ASSERT_TRUE(from_popup.ok) << from_popup.error;
  EXPECT_EQ(from_popup.json.find("200"), std::string::npos) << from_popup.json;
  EXPECT_EQ(counting->calls, 1);
  gtk_widget_destroy(GTK_WIDGET(popups.front()));
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

TEST(PopupClose, ClosingTheMainWindowClosesItsPopups) {
  StoreServer store;
  ShellUnderTest sut = start_shell_at(store.url());
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  ASSERT_TRUE(run_script(sut.view(), "return window.open('/pay', 'pay') !== null").ok);
  std::vector<GtkWindow*> popups;
  ASSERT_TRUE(wait_until([&] { return (popups = popups_over(sut.window())).size() == 1; }));
  GtkWidget* popup = GTK_WIDGET(popups.front());
  g_object_add_weak_pointer(G_OBJECT(popup), reinterpret_cast<gpointer*>(&popup));
  sut.shell->request_close("main");
  ASSERT_TRUE(wait_until([&] { return sut.shell->deliver_queued(); }));
  EXPECT_EQ(popup, nullptr);
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

TEST(HistoryKeys, AltArrowsGoThroughHistoryAltHomeToTheStoreAndCtrlWCloses) {
  StoreServer store;
  store.serve("/a", "<!doctype html><title>A</title>");
  store.serve("/b", "<!doctype html><title>B</title>");
  ShellUnderTest sut = start_shell_at(store.url());
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  ASSERT_TRUE(load_and_wait(sut.view(), store.url() + "a"));
  ASSERT_TRUE(load_and_wait(sut.view(), store.url() + "b"));
  // A page that takes every key for itself does not stop them.
  ASSERT_TRUE(run_script(sut.view(),
                         "addEventListener('keydown', e => { e.preventDefault();"
                         " e.stopImmediatePropagation(); }, true); return 1")
                  .ok);
  const auto shows = [&](const char* title) {
    return wait_until([&] {
      return g_strcmp0(webkit_web_view_get_title(sut.view()), title) == 0 &&
             !webkit_web_view_is_loading(sut.view());
    });
  };
  press_key(sut.window(), GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_TRUE(shows("A"));
  press_key(sut.window(), GDK_KEY_Back);
  EXPECT_TRUE(shows("Store"));
  press_key(sut.window(), GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_TRUE(shows("A"));
  press_key(sut.window(), GDK_KEY_Forward);
  EXPECT_TRUE(shows("B"));
  press_key(sut.window(), GDK_KEY_Home, GDK_MOD1_MASK);
  EXPECT_TRUE(shows("Store"));
  EXPECT_EQ(webkit_web_view_get_uri(sut.view()), store.url());
  // Ctrl+W closes the window as its close button does: the program ends.
  press_key(sut.window(), GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(wait_until([&] { return sut.shell->deliver_queued(); }));
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

// Full screen needs a window manager: this suite runs one on its own display.
TEST(FullScreen, F11TogglesFullScreenAndEscapeLeavesIt) {
  WindowManager manager;
  ASSERT_TRUE(manager.started()) << "openbox could not start";
  {
    ShellUnderTest sut = start_shell_at("webhost://localhost/");
    ASSERT_TRUE(wait_until([&] {
      return !webkit_web_view_is_loading(sut.view()) &&
             gtk_widget_get_mapped(GTK_WIDGET(sut.window()));
    }));
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(sut.window()));
    const auto full_screen = [&] {
      return (gdk_window_get_state(toplevel) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    };
    EXPECT_FALSE(full_screen());
    press_key(sut.window(), GDK_KEY_F11);
    EXPECT_TRUE(wait_until(full_screen, std::chrono::seconds(10)));
    press_key(sut.window(), GDK_KEY_F11);
    EXPECT_TRUE(wait_until([&] { return !full_screen(); }, std::chrono::seconds(10)));
    press_key(sut.window(), GDK_KEY_F11);
    EXPECT_TRUE(wait_until(full_screen, std::chrono::seconds(10)));
    press_key(sut.window(), GDK_KEY_Escape);
    EXPECT_TRUE(wait_until([&] { return !full_screen(); }, std::chrono::seconds(10)));
  }
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

TEST(Spelling, IsCheckedInTheDesktopsLanguagesThatHaveADictionary) {
  // The desktop's languages, most wanted first; only American English has a dictionary here.
  g_setenv("LANGUAGE", "fr_FR:en_US", TRUE);
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  WebKitWebContext* context = webkit_web_view_get_context(sut.view());
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages[0], "en_US");
  EXPECT_EQ(languages[1], nullptr);
  g_unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

TEST(FindBar, FindsAsYouTypeCountsMovesAndClosesWithoutTakingRoom) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  std::string page = "<!doctype html><title>Teapots</title>";
  for (int i = 0; i < 12; ++i) page += "<p>A Teapot, number " + std::to_string(i) + "</p>";
  webkit_web_view_load_html(sut.view(), page.c_str(), "webhost://localhost/teapots");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  GtkAllocation before;
  gtk_widget_get_allocation(GTK_WIDGET(sut.view()), &before);
  // Nobody has asked for it yet, so it is not made: the window started without its widgets.
  EXPECT_EQ(find_bar_entry(sut.view()), nullptr);
  EXPECT_FALSE(find_again(sut.view(), false));

  press_key(sut.window(), GDK_KEY_f, GDK_CONTROL_MASK);
  GtkEntry* entry = find_bar_entry(sut.view());
  GtkLabel* position = find_bar_position(sut.view());
  ASSERT_NE(entry, nullptr);
  // Right above the page.
  GtkWidget* page_place = gtk_widget_get_parent(GTK_WIDGET(sut.view()));
  GtkWidget* content = gtk_widget_get_parent(page_place);
  int bar_index = -1, page_index = -1;
  gtk_container_child_get(GTK_CONTAINER(content),
                          gtk_widget_get_ancestor(GTK_WIDGET(entry), GTK_TYPE_SEARCH_BAR),
                          "position", &bar_index, nullptr);
  gtk_container_child_get(GTK_CONTAINER(content), page_place, "position", &page_index, nullptr);
  EXPECT_EQ(bar_index + 1, page_index);
  const auto shows = [&](const char* text) {
    return wait_until([&] { return g_strcmp0(gtk_label_get_text(position), text) == 0; });
  };

  EXPECT_TRUE(wait_until([&] { return gtk_widget_has_focus(GTK_WIDGET(entry)); }));
  gtk_entry_set_text(entry, "teapot");
  EXPECT_TRUE(shows("1 of 12")) << gtk_label_get_text(position);
  EXPECT_TRUE(wait_until([&] {
    return run_script(sut.view(), "return getSelection().toString().toLowerCase()").json ==
           "\"teapot\"";
  }));
  press_key(sut.window(), GDK_KEY_Return);
  EXPECT_TRUE(shows("2 of 12")) << gtk_label_get_text(position);
  press_key(sut.window(), GDK_KEY_Return, GDK_SHIFT_MASK);
  press_key(sut.window(), GDK_KEY_Return, GDK_SHIFT_MASK);
  EXPECT_TRUE(shows("12 of 12")) << gtk_label_get_text(position);
  press_key(sut.window(), GDK_KEY_g, GDK_CONTROL_MASK);
  EXPECT_TRUE(shows("1 of 12")) << gtk_label_get_text(position);
  gtk_entry_set_text(entry, "coffee");
  EXPECT_TRUE(shows("No matches")) << gtk_label_get_text(position);

  // Escape closes it: no highlight, and the web view has its whole place again.
  press_key(sut.window(), GDK_KEY_Escape);
  GtkWidget* bar = gtk_widget_get_ancestor(GTK_WIDGET(entry), GTK_TYPE_SEARCH_BAR);
  EXPECT_FALSE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
  EXPECT_TRUE(wait_until([&] {
    GtkAllocation after;
    gtk_widget_get_allocation(GTK_WIDGET(sut.view()), &after);
    return after.height == before.height && after.y == before.y;
  }));
  // A new page closes it too.
  press_key(sut.window(), GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
  ASSERT_TRUE(load_and_wait(sut.view(), "webhost://localhost/"));
  EXPECT_FALSE(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)));
}

}  // namespace
}  // namespace kestrova::testing
