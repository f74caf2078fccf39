/*
 * Tests the bar that the shell lays over the top of the web view for slow loads and running
 * downloads. It also covers Escape stopping a load, the question bar for downloads that no click
 * started, and the question on closing while downloads run. The Progress suite shares one shell
 * and one NotificationStandIn across its tests; the close test starts its own shell. HeldServer
 * and StoreServer let a test hold an answer back and send it in parts, and saved_files checks what
 * landed in the home folder, which serves as the download folder.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib/gstdio.h>

#include <algorithm>

#include "test_services.hpp"
#include "webview/downloads.hpp"
#include "webview/navigation_gtk.hpp"
#include "webview/webview_gtk.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

class Progress : public SharedShellTest<Progress> {
 protected:
  static void SetUpTestSuite() {
    notifications_ = std::make_unique<NotificationStandIn>();
    start(start_shell_at("webhost://localhost/"));
  }
  static void TearDownTestSuite() {
    SharedShellTest::TearDownTestSuite();
    notifications_.reset();
  }
  // The progress bar the shell attached to the shared view; it may be null, which the first test
  // asserts against.
  static GtkProgressBar* bar() { return webview_progress_bar(view()); }
  static bool bar_shown() { return gtk_widget_get_visible(GTK_WIDGET(bar())); }
  static GtkAllocation allocation(GtkWidget* widget) {
    GtkAllocation out;
    gtk_widget_get_allocation(widget, &out);
    return out;
  }
  // The widget as it draws itself now, pixel for pixel.
  static std::string drawing(GtkWidget* widget) {
    // The image takes the widget's allocated size, so a drawing is only meaningful once the widget
    // is laid out.
    const GtkAllocation size = allocation(widget);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Flushed before the data is read, so all drawing has reached the buffer.
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface));
    // Copies stride times height bytes, row padding included, so the string outlives the surface
    // and two drawings compare byte for byte.
    std::string pixels(data, static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                                 static_cast<std::size_t>(size.height));
    cairo_surface_destroy(surface);
    return pixels;
  }
  // Shared by every Progress test, so tests compare against counts taken before their own actions.
  static inline std::unique_ptr<NotificationStandIn> notifications_;
};

// Holding the server's answer keeps the load running. The bar must appear over the view's top edge
// at full width and at most 10 px high, without moving or resizing the view, and it must animate
// while no progress is reported and go once the page arrives.
TEST_F(Progress, ASlowLoadShowsTheBarOverTheWebViewWhichKeepsItsSize) {
  ASSERT_NE(bar(), nullptr);
  EXPECT_FALSE(bar_shown());
  const GtkAllocation before = allocation(GTK_WIDGET(view()));
  HeldServer server;
  webkit_web_view_load_uri(view(), server.url().c_str());
  // The request has reached the server, which sends nothing yet.
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  // The answer does not come: after half a second the bar shows the load.
  ASSERT_TRUE(wait_until([] { return bar_shown() && allocation(GTK_WIDGET(bar())).width > 1; }));
  EXPECT_TRUE(webkit_web_view_is_loading(view()));
  const GtkAllocation shown = allocation(GTK_WIDGET(bar()));
  const GtkAllocation during = allocation(GTK_WIDGET(view()));
  // The view's allocation is unchanged from before the bar showed, so the bar takes no space from
  // it.
  EXPECT_EQ(std::tie(during.x, during.y, during.width, during.height),
            std::tie(before.x, before.y, before.width, before.height));
  EXPECT_EQ(shown.y, during.y);  // over the web view's top edge
  EXPECT_EQ(shown.width, during.width);
  EXPECT_LE(shown.height, 10);
  // No answer has started, so WebKit reports no progress: the bar still visibly moves.
  const std::string first = drawing(GTK_WIDGET(bar()));
  // Redraws the whole bar until one drawing differs from the first.
  EXPECT_TRUE(wait_until([&] { return drawing(GTK_WIDGET(bar())) != first; }));

  const std::string page = "<!doctype html><title>Slow</title><p>At last</p>";
  // Sends head and body on connection 0 and then closes it, which ends the load.
  server.send(0, answer_head("text/html", page.size()) + page);
  server.hang_up(0);
  ASSERT_TRUE(wait_until([] { return !bar_shown(); }));
  EXPECT_TRUE(wait_until([] { return g_strcmp0(webkit_web_view_get_title(view()), "Slow") == 0; }))
      << webkit_web_view_get_title(view());
}

// Escape while a load runs stops it and hides the bar; with nothing loading, the key goes to the
// page.
TEST_F(Progress, EscapeStopsALoadAndIsThePagesOtherwise) {
  HeldServer server;
  webkit_web_view_load_uri(view(), server.url().c_str());
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  ASSERT_TRUE(wait_until([] { return bar_shown(); }));
  press_key(sut_->window(), GDK_KEY_Escape);
  // Both must hold together: the load has stopped and the bar is gone.
  ASSERT_TRUE(wait_until([] { return !webkit_web_view_is_loading(view()) && !bar_shown(); }));
  // With nothing loading, Escape is the page's.
  ASSERT_TRUE(
      run_script(view(), "window.keys = []; addEventListener('keydown', e => keys.push(e.key))")
          .ok);
  press_key(sut_->window(), GDK_KEY_Escape);
  EXPECT_TRUE(wait_until([] { return run_script(view(), "return keys").json == "[\"Escape\"]"; }));
}

// A download of announced length 100000 shows 0.5 after the first 50000 bytes; the bar goes once
// the rest arrives, and a single Download finished notice follows.
TEST_F(Progress, ARunningDownloadShowsHowMuchHasCome) {
  HeldServer server;
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/"));
  const std::string path = server.url() + "report.bin";
  ASSERT_TRUE(run_script(view(), "const f = document.createElement('iframe'); f.src = '" + path +
                                     "'; document.body.append(f);")
                  .ok);
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  const std::string half(50000, 'x');
  // The head announces 2 × 50000 = 100000 bytes but only the first half is sent, so the fraction
  // must settle at 50000 / 100000 = 0.5.
  server.send(0, answer_head("application/octet-stream", 2 * half.size(),
                             "Content-Disposition: attachment; filename=\"report.bin\"\r\n") +
                     half);
  ASSERT_TRUE(wait_until([] {
    return bar_shown() && std::abs(gtk_progress_bar_get_fraction(bar()) - 0.5) < 1e-9;
  })) << gtk_progress_bar_get_fraction(bar());
  server.send(0, half);
  server.hang_up(0);
  ASSERT_TRUE(wait_until([] { return !bar_shown(); }));
  ASSERT_TRUE(wait_until([] { return !notifications_->summaries.empty(); }));
  // The whole list must be exactly this one notice.
  EXPECT_EQ(notifications_->summaries, std::vector<std::string>{"Download finished"});
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

// The files of the download folder (the home folder here) whose names start with `prefix`.
std::vector<std::string> saved_files(const std::string& prefix) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(g_get_home_dir(), 0, nullptr);
  // The loop ends at once if the folder could not be opened, so that case yields an empty list.
  while (const char* name = dir ? g_dir_read_name(dir) : nullptr)
    if (std::string_view(name).starts_with(prefix)) names.push_back(name);
  if (dir) g_dir_close(dir);
  // Sorted so the result can be compared with an expected vector whatever the directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// Twenty downloads are started by script with no click: one is saved at once and the rest wait on
// the question bar. Block drops them and holds for later bursts on the same page. On a new page,
// Allow saves all twenty, with at most kOwnNoticesPerBurst notices of their own and one summary
// for the rest.
TEST_F(Progress, DownloadsNoClickStartedWaitForTheShopper) {
  StoreServer server;
  // File i is served at /file/i with body "file i" and the attachment name burst-i.txt, so name
  // and content can be checked together.
  for (int i = 0; i < 20; ++i)
    server.serve(
        "/file/" + std::to_string(i), "file " + std::to_string(i),
        {{"Content-Disposition", "attachment; filename=\"burst-" + std::to_string(i) + ".txt\""}});
  const std::string start_all =
      "for (let i = 0; i < 20; ++i) { const f = document.createElement('iframe');"
      " f.src = '/file/' + i; document.body.append(f); } return 1";
  GtkWidget* question = GTK_WIDGET(download_question_bar(view()));
  ASSERT_NE(question, nullptr);
  const std::size_t notes_before = notifications_->summaries.size();

  // No click: one download is saved, the others wait for the question.
  ASSERT_TRUE(load_and_wait(view(), server.url()));
  ASSERT_TRUE(run_script(view(), start_all).ok);
  ASSERT_TRUE(wait_until([&] {
    return gtk_widget_get_visible(question) && saved_files("burst-").size() == 1 &&
           notifications_->summaries.size() == notes_before + 1;
  }));
  EXPECT_EQ(notifications_->summaries.back(), "Download finished");
  // Block: nothing more is saved, also of the downloads that come after it (WebKit asks for
  // a few at a time), and the bar over the page goes.
  gtk_info_bar_response(GTK_INFO_BAR(question), GTK_RESPONSE_REJECT);
  // The bar hides as soon as the response is given.
  EXPECT_FALSE(gtk_widget_get_visible(question));
  // Waiting until every request has reached the server means all the blocked downloads were
  // started before the saved files are counted.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 21; }));  // page and 20 files
  ASSERT_TRUE(wait_until([&] { return !bar_shown(); }));
  EXPECT_EQ(saved_files("burst-").size(), 1u);
  EXPECT_EQ(notifications_->summaries.size(), notes_before + 1);
  // The answer holds for the page: a later burst is blocked without a question.
  ASSERT_TRUE(run_script(view(), start_all).ok);
  // 20 more requests, 41 in all, and still no question is shown.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 41; }));
  EXPECT_FALSE(gtk_widget_get_visible(question));

  // The next page asks again; Allow saves them all, each whole, with one summary.
  for (const auto& name : saved_files("burst-"))
    g_remove((std::string(g_get_home_dir()) + "/" + name).c_str());
  // Loading the page again must bring the question back, as the wait below checks.
  ASSERT_TRUE(load_and_wait(view(), server.url()));
  // Baseline for this burst's notices.
  const std::size_t notes_here = notifications_->summaries.size();
  ASSERT_TRUE(run_script(view(), start_all).ok);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(question); }));
  gtk_info_bar_response(GTK_INFO_BAR(question), GTK_RESPONSE_ACCEPT);
  // Each whole under its own name, and no partial file left.
  const auto whole = [] {
    // Every file must exist with its exact body; any missing or wrong one returns false, so
    // wait_until tries again.
    for (int i = 0; i < 20; ++i) {
      gchar* text = nullptr;
      const std::string path =
          std::string(g_get_home_dir()) + "/burst-" + std::to_string(i) + ".txt";
      if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return false;
      GCharPtr owned(text);
      if (text != "file " + std::to_string(i)) return false;
    }
    // Exactly 20 names also rules out a leftover partial file with the same prefix.
    return saved_files("burst-").size() == 20;
  };
  ASSERT_TRUE(wait_until([&] {
    // Counts only from notes_here on, so notices from the earlier burst are left out.
    return whole() && std::count(notifications_->summaries.begin() + notes_here,
                                 notifications_->summaries.end(), "Downloads finished") == 1;
  })) << ::testing::PrintToString(saved_files("burst-"));
  // A few have their own notice, the rest are summed up in one.
  std::size_t own = 0, summed = 0;
  // Own notices are counted one by one, and the summary's body is read as the number it sums up;
  // own plus summed must come to 20.
  for (std::size_t i = notes_here; i < notifications_->summaries.size(); ++i) {
    if (notifications_->summaries[i] == "Download finished") ++own;
    if (notifications_->summaries[i] == "Downloads finished")
      summed = std::stoul(notifications_->bodies[i]);
  }
  EXPECT_LE(own, kestrova::kOwnNoticesPerBurst);
  EXPECT_EQ(own + summed, 20u);
}

}  // namespace
}  // namespace kestrova::testing

namespace kestrova::testing {
namespace {

// Closing while a download runs asks a single question, even when asked twice. Cancel keeps the
// window and the download, which then completes at 600000 bytes. Accept ends the program and
// leaves no partial file.
TEST(CloseWithDownloads, TheShopperIsAskedAndCancelKeepsTheDownload) {
  NotificationStandIn notifications;
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  HeldServer server;
  // 300000 bytes per half against an announced 600000, so the download stays partial until the
  // second send.
  const std::string half(300000, 'x');
  // An ASSERT inside this void lambda leaves only the lambda, not the test.
  const auto start = [&](const std::string& name) {
    ASSERT_TRUE(run_script(sut.view(), "const f = document.createElement('iframe'); f.src = '" +
                                           server.url() + name + "'; document.body.append(f);")
                    .ok);
  };
  // Counts order- files whose name contains .part, which the test takes as downloads still under
  // way.
  const auto partial_files = [] {
    std::size_t partial = 0;
    for (const auto& name : saved_files("order-"))
      if (name.find(".part") != std::string::npos) ++partial;
    return partial;
  };
  start("order-1.pdf");
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  server.send(0, answer_head("application/pdf", 2 * half.size(),
                             "Content-Disposition: attachment; filename=\"order-1.pdf\"\r\n") +
                     half);
  // Waiting for a partial file makes sure the download is writing before the close is asked for.
  ASSERT_TRUE(wait_until([&] { return partial_files() > 0; }));

  // Closed as the user would: the question comes, and Cancel keeps window and download.
  sut.shell->request_close("main");
  EXPECT_FALSE(sut.shell->deliver_queued());
  GtkDialog* question = open_question(sut.window());
  ASSERT_NE(question, nullptr);
  // The single running download gives the count 1 in the question.
  EXPECT_EQ(dialog_text(question), "Stop 1 download and close?");
  // Asked again while the question is open: still one question.
  sut.shell->request_close("main");
  EXPECT_FALSE(sut.shell->deliver_queued());
  gtk_dialog_response(question, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(open_question(sut.window()), nullptr);
  ASSERT_NE(sut.window(), nullptr);
  server.send(0, half);
  server.hang_up(0);
  ASSERT_TRUE(wait_until([&] {
    return !notifications.summaries.empty() &&
           saved_files("order-") == std::vector<std::string>{"order-1.pdf"};
  }));
  // Exactly one notice, for the download that completed.
  EXPECT_EQ(notifications.summaries, std::vector<std::string>{"Download finished"});
  gchar* text = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents((std::string(g_get_home_dir()) + "/order-1.pdf").c_str(), &text,
                                  &length, nullptr));
  g_free(text);
  // 2 × 300000 = 600000 bytes, so the whole file was kept.
  EXPECT_EQ(length, 2 * half.size());

  // Stop and Close: the program ends, and nothing partial is left. (A new page: the first has
  // had its one download without a click.)
  ASSERT_TRUE(load_and_wait(sut.view(), "webhost://localhost/"));
  start("order-2.pdf");
  ASSERT_TRUE(wait_until([&] { return server.requests() == 2; }));
  // The second request is connection index 1.
  server.send(1, answer_head("application/pdf", 2 * half.size(),
                             "Content-Disposition: attachment; filename=\"order-2.pdf\"\r\n") +
                     half);
  ASSERT_TRUE(wait_until([&] { return partial_files() > 0; }));
  sut.shell->request_close("main");
  EXPECT_FALSE(sut.shell->deliver_queued());
  question = open_question(sut.window());
  ASSERT_NE(question, nullptr);
  gtk_dialog_response(question, GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(wait_until([&] { return sut.shell->deliver_queued(); }));
  // Only the first file remains: order-2's partial file is gone and no order-2.pdf was saved.
  EXPECT_EQ(saved_files("order-"), std::vector<std::string>{"order-1.pdf"});
  // The stopped download added no notice.
  EXPECT_EQ(notifications.summaries, std::vector<std::string>{"Download finished"});
}

}  // namespace
}  // namespace kestrova::testing
