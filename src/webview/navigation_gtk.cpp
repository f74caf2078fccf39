/*
 * Enforces navigation and download rules on a web view beyond WebKit's own. A NavigationGuard is
 * built for each view and stored as object data under "kestrova-navigation", where the free
 * functions at the end find it. Its constructor packs three hidden info bars into the content box
 * and hooks the view's decide-policy, input and load-changed signals. decide sends desktop-only
 * schemes out of the view and holds form resubmissions behind an ask_over dialog. Downloads pass
 * through permit, where a DownloadGate verdict either answers at once or parks the callback until
 * the download bar is answered or the next page commits.
 */
#include "webview/navigation_gtk.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "glib/boxed.hpp"
#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"
#include "glib/signal.hpp"
#include "webview/navigation.hpp"

namespace kestrova {

// Builds a modal question with Cancel and an affirmative button styled as destructive. Cancel is
// the default response, so pressing Enter alone never says yes. The callback is boxed on the
// dialog under "kestrova-answer", so both handlers can reach it without capturing anything.
GtkWidget* ask_over(GtkWindow* window, const std::string& question, const std::string& explanation,
                    const std::string& affirmative, std::function<void(bool)> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* yes =
      gtk_dialog_add_button(GTK_DIALOG(dialog), affirmative.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(yes), "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // The answer is heard once: at the response, or as a no when the dialog goes without one.
  attach_boxed(dialog, "kestrova-answer",
               std::make_unique<std::function<void(bool)>>(std::move(answer)));
  // Any response, including Escape or the close button, arrives here. Only GTK_RESPONSE_ACCEPT
  // counts as yes.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     guard_callback([&] {
                       auto* heard = static_cast<std::function<void(bool)>*>(
                           g_object_get_data(G_OBJECT(d), "kestrova-answer"));
                       // The callback is taken out before gtk_widget_destroy. Destroying emits the
                       // destroy handler below, which then finds an empty slot and does not answer
                       // a second time.
                       auto once = std::exchange(*heard, nullptr);
                       gtk_widget_destroy(GTK_WIDGET(d));
                       if (once) once(response == GTK_RESPONSE_ACCEPT);
                     });
                   }),
                   nullptr);
  // Reached when the dialog goes without a response, for example with its parent window. It is
  // also reached after a response, when the slot is already empty.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer) {
                     guard_callback([&] {
                       auto* heard = static_cast<std::function<void(bool)>*>(
                           g_object_get_data(G_OBJECT(d), "kestrova-answer"));
                       if (auto once = std::exchange(*heard, nullptr)) once(false);
                     });
                   }),
                   nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

namespace {

// Gives null when the widget is not yet inside a window, and the dialog is then made without a
// parent.
GtkWindow* window_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// A bar over the page, hidden until it has something to say; it never shows with its window's
// show_all.
GtkWidget* new_bar(GtkBox* box, GtkMessageType type) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  // Moving each bar to index 0 puts the bar made last on top. The stack reads site bar, download
  // question, notice, and then the web view.
  gtk_box_reorder_child(box, bar, 0);
  return bar;
}

// Owns the per-view state: the three bars, the download gate with its parked callbacks, and the
// resend dialog while it is open.
class NavigationGuard {
 public:
  NavigationGuard(WebKitWebView* view, GtkBox* box, NavigationRules rules)
      : view_(view), rules_(std::move(rules)) {
    // The notice first, so that it sits under the site bar.
    notice_ = new_bar(box, GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    notice_text_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(notice_text_), 0);
    gtk_label_set_line_wrap(GTK_LABEL(notice_text_), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))),
                      notice_text_);
    gtk_widget_show(notice_text_);
    // Closing only hides the notice. Its text stays until the next notify overwrites it.
    g_signal_connect(notice_, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) {
                       gtk_widget_hide(GTK_WIDGET(bar));
                     }),
                     nullptr);

    downloads_ = new_bar(box, GTK_MESSAGE_QUESTION);
    downloads_text_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(downloads_text_), 0);
    gtk_label_set_line_wrap(GTK_LABEL(downloads_text_), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(downloads_))),
                      downloads_text_);
    gtk_widget_show(downloads_text_);
    gtk_info_bar_add_button(GTK_INFO_BAR(downloads_), "_Block", GTK_RESPONSE_REJECT);
    gtk_info_bar_add_button(GTK_INFO_BAR(downloads_), "_Allow", GTK_RESPONSE_ACCEPT);
    // Every response ends in answer_downloads, and only Allow counts as yes.
    g_signal_connect(
        downloads_, "response", G_CALLBACK(+[](GtkInfoBar*, gint response, gpointer self) {
          guard_callback([&] {
            static_cast<NavigationGuard*>(self)->answer_downloads(response == GTK_RESPONSE_ACCEPT);
          });
        }),
        this);

    site_ = new_bar(box, GTK_MESSAGE_OTHER);
    GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(site_));
    site_icon_ = gtk_image_new();
    site_text_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(site_text_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(site_text_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_container_add(GTK_CONTAINER(content), site_icon_);
    gtk_container_add(GTK_CONTAINER(content), site_text_);
    gtk_widget_show(site_icon_);
    gtk_widget_show(site_text_);
    // Without offers_return the site bar gets no button and no response handler.
    if (rules_.offers_return) {
      gtk_info_bar_add_button(GTK_INFO_BAR(site_), ("Back to " + rules_.store_name).c_str(),
                              GTK_RESPONSE_ACCEPT);
      returns_ = connect<&NavigationGuard::return_signal>(site_, "response", this);
    }

    // After the failure watch's: it notes every navigation, also those held here.
    policy_ = connect<&NavigationGuard::decide_policy_signal>(view, "decide-policy", this);
    // A click or a key of the shopper's in the page lets one more download through.
    for (const char* signal : {"button-press-event", "key-press-event"})
      inputs_.push_back(connect<&NavigationGuard::input_signal>(view, signal, this));
    changed_ = connect<&NavigationGuard::load_changed_signal>(view, "load-changed", this);
  }

  ~NavigationGuard() {
    // A question still open goes with the web view; its navigation does not happen, nor do
    // the downloads it held.
    if (question_) gtk_widget_destroy(question_);
    block_waiting();
  }

  GtkInfoBar* site_bar() const { return GTK_INFO_BAR(site_); }
  GtkInfoBar* notice_bar() const { return GTK_INFO_BAR(notice_); }
  GtkInfoBar* download_bar() const { return GTK_INFO_BAR(downloads_); }

  void permit(std::function<void(bool)> decided) {
    // Automation is answered yes without consulting the gate at all.
    if (webkit_web_view_is_controlled_by_automation(view_)) return decided(true);
    switch (gate_.on_download()) {
      case DownloadGate::Verdict::allow:
        return decided(true);
      case DownloadGate::Verdict::block:
        return decided(false);
      // Every ask parks its callback, but the text is set only when the bar first shows. Several
      // downloads asked for together therefore share one question and one answer.
      case DownloadGate::Verdict::ask:
        waiting_.push_back(std::move(decided));
        if (!gtk_widget_get_visible(downloads_)) {
          // A null URI becomes an empty string so the question can still be built.
          const char* uri = webkit_web_view_get_uri(view_);
          gtk_label_set_text(GTK_LABEL(downloads_text_),
                             download_question(uri ? uri : "", rules_.store_name).c_str());
          gtk_widget_show(downloads_);
        }
        return;
    }
  }

 private:
  void return_signal(GtkInfoBar*, gint) {
    webkit_web_view_load_uri(view_, rules_.store_url.c_str());
  }
  gboolean decide_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type) {
    return decide(decision, type);
  }
  // Returning FALSE lets the click or key go on to the page; the guard only takes note of it.
  gboolean input_signal(GtkWidget*, GdkEvent*) {
    gate_.user_acted();
    return FALSE;
  }
  void load_changed_signal(WebKitWebView*, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) on_committed();
  }

  // Other decision types, such as responses, return FALSE and are left to WebKit. Returning TRUE
  // tells WebKit this handler has taken the decision, settled now or held for later.
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A request without a URI skips the desktop check but can still reach the resend check.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && route_for_address(uri) == AddressRoute::desktop) {
      webkit_policy_decision_ignore(decision);
      // Only a click opens another program: a page cannot start one by itself.
      if (webkit_navigation_action_is_user_gesture(action)) hand_to_desktop(uri);
      return TRUE;
    }
    // New-window actions never ask. Only a navigation in this view that resubmits a form does.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
      ask_before_resending(decision);
      return TRUE;
    }
    return FALSE;
  }

  void ask_before_resending(WebKitPolicyDecision* decision) {
    // One question at a time: a second reload while it is open is not sent.
    if (question_) {
      webkit_policy_decision_ignore(decision);
      return;
    }
    // The extra reference keeps the decision alive past this signal emission. It stays pending
    // until the dialog's answer calls use or ignore on it.
    auto held = GObjectPtr<WebKitPolicyDecision>::ref(decision);
    question_ = ask_over(window_of(GTK_WIDGET(view_)), std::string(kResendQuestion),
                         std::string(kResendExplanation), "_Send Again",
                         [this, held = std::move(held)](bool send) {
                           // question_ is cleared before the decision is settled, so the next
                           // resubmission can open its own dialog.
                           question_ = nullptr;
                           if (send)
                             webkit_policy_decision_use(held.get());
                           else
                             webkit_policy_decision_ignore(held.get());
                         });
  }

  void hand_to_desktop(const std::string& uri) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view_));
    auto context =
        GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
    // The web view may go before the desktop answers; the answer then finds no bar.
    struct Launch {
      GWeakRef view;
      std::string scheme;
    };
    // Freed by the completion callback, which GIO runs once for each async call.
    auto* launch = new Launch{{}, scheme_of(uri)};
    g_weak_ref_init(&launch->view, view_);
    // GIO hands the address to the OpenURI portal when the program runs sandboxed.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
          GErrorSlot error;
          const bool launched = g_app_info_launch_default_for_uri_finish(result, error.slot());
          // A null result means the view has gone: the error is still printed, but no notice is
          // shown.
          auto view = GObjectPtr<WebKitWebView>::adopt(
              static_cast<WebKitWebView*>(g_weak_ref_get(&launch->view)));
          g_weak_ref_clear(&launch->view);
          if (launched) return;
          auto e = error.take();
          std::fprintf(stderr, "kestrova: no application opens a %s: address: %s\n",
                       launch->scheme.c_str(), e ? e->message : "unknown error");
          guard_callback([&] {
            // The guard is looked up again through the view's data, because only the weak
            // reference survived the wait.
            auto* guard = view ? static_cast<NavigationGuard*>(
                                     g_object_get_data(G_OBJECT(view.get()), "kestrova-navigation"))
                               : nullptr;
            if (guard) guard->notify(no_handler_message(launch->scheme));
          });
        },
        launch);
  }

  // The gate hears the answer first, so later downloads on the same page follow it. Every parked
  // callback then hears the answer too.
  void answer_downloads(bool allow) {
    gate_.answered(allow);
    gtk_widget_hide(downloads_);
    for (auto& decided : std::exchange(waiting_, {})) decided(allow);
  }

  void block_waiting() {
    // Swapping the list out first means a callback that parks a new download cannot grow the list
    // being walked.
    for (auto& decided : std::exchange(waiting_, {})) decided(false);
  }

  void notify(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(notice_text_), text.c_str());
    gtk_widget_show(notice_);
  }

  void on_committed() {
    gtk_widget_hide(notice_);
    // A new page starts with its own allowance; what the old one asked for is not saved.
    gtk_widget_hide(downloads_);
    block_waiting();
    // The reset comes after the parked downloads are refused, so none of them is counted against
    // the new page.
    gate_.page_replaced();
    const char* uri = webkit_web_view_get_uri(view_);
    // A page counts as on the store's site when off_site_host gives no host. The site bar then
    // hides and the rest is skipped.
    auto host = uri ? off_site_host(uri, rules_.store_url) : std::nullopt;
    if (!host) {
      gtk_widget_hide(site_);
      return;
    }
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors{};
    // Secure only with TLS info, a certificate and no flagged errors. A plain http page has no
    // certificate, so it gets the insecure icon, the warning colour and the suffix: host text shop
    // becomes "shop — not secure".
    const bool secure =
        webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate && errors == 0;
    gtk_image_set_from_icon_name(GTK_IMAGE(site_icon_),
                                 secure ? "channel-secure-symbolic" : "channel-insecure-symbolic",
                                 GTK_ICON_SIZE_MENU);
    const std::string text = *host + (secure ? "" : " — not secure");
    gtk_label_set_text(GTK_LABEL(site_text_), text.c_str());
    gtk_widget_set_tooltip_text(site_, secure ? "This page is on another site."
                                              : "This page is on another site, and what you send "
                                                "it can be read on the way.");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(site_),
                                  secure ? GTK_MESSAGE_OTHER : GTK_MESSAGE_WARNING);
    gtk_widget_show(site_);
  }

  WebKitWebView* view_;  // the guard lives no longer than its web view
  NavigationRules rules_;
  GtkWidget *notice_, *notice_text_, *downloads_, *downloads_text_, *site_, *site_icon_,
      *site_text_;
  DownloadGate gate_;
  std::vector<std::function<void(bool)>> waiting_;  // downloads held for the shopper's answer
  GtkWidget* question_ = nullptr;                   // the resend question while it is open
  SignalConnection policy_, changed_, returns_;
  std::vector<SignalConnection> inputs_;
};

// Null for a view that was never given attach_navigation_rules.
NavigationGuard* guard_of(WebKitWebView* view) {
  return static_cast<NavigationGuard*>(g_object_get_data(G_OBJECT(view), "kestrova-navigation"));
}

}  // namespace

// Storing the guard under this key lets guard_of and the launch callback find it from the view
// alone.
void attach_navigation_rules(WebKitWebView* view, GtkBox* content_box, NavigationRules rules) {
  attach_boxed(view, "kestrova-navigation",
               std::make_unique<NavigationGuard>(view, content_box, std::move(rules)));
}

GtkInfoBar* site_bar(WebKitWebView* view) {
  auto* guard = guard_of(view);
  return guard ? guard->site_bar() : nullptr;
}

GtkInfoBar* download_question_bar(WebKitWebView* view) {
  auto* guard = guard_of(view);
  return guard ? guard->download_bar() : nullptr;
}

void permit_download(WebKitWebView* view, std::function<void(bool)> decided) {
  auto* guard = guard_of(view);
  if (!guard) return decided(true);  // not a web view of ours: WebKit's rules only
  guard->permit(std::move(decided));
}

GtkInfoBar* notice_bar(WebKitWebView* view) {
  auto* guard = guard_of(view);
  return guard ? guard->notice_bar() : nullptr;
}

}  // namespace kestrova
