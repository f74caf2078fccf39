/*
 * Saves a web context's downloads, each through a Running record held in running_ under an
 * increasing id until it ends. The record's handlers forward to the watch: decide-destination may
 * first wait for the page's permit callback, then reserves a partial file for WebKit;
 * received-data refreshes the stall clock and the progress bar; finished moves the file to a free
 * name and notifies. A two-second watchdog runs while any record exists, and a quiet timer sums up
 * a burst's later downloads once none runs.
 */
#include "webview/downloads_gtk.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "glib/boxed.hpp"
#include "glib/main_thread.hpp"
#include "glib/signal.hpp"
#include "support/processes.hpp"
#include "webview/downloads.hpp"
#include "webview/progress_gtk.hpp"

namespace kestrova {

// One download's record, held by unique_ptr in running_ so that its address, the user data of its
// signal handlers, stays fixed; on_finished and drop erase it, after which it must not be touched.
struct DownloadWatch::Running {
  DownloadWatch* watch;
  std::uint64_t id;
  GObjectPtr<WebKitDownload> download;
  GWeakRef view;  // the web view that started the download, while it lives
  // partial_path stays empty until a partial file is reserved, and it is unlinked only when set.
  // suggested_name is kept for a destination that is chosen after the shopper answers.
  std::string folder, name, partial_path, suggested_name;
  std::string failure;            // why the download failed; empty while it has not
  bool awaiting_shopper = false;  // held until the page's question is answered
  int network_process = 0;        // the WebKit network process carrying it, 0 when unknown
  // Starts at creation, so a download that never receives data still counts as stalled after
  // kStalled.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  std::vector<SignalConnection> connections;
  ~Running() { g_weak_ref_clear(&view); }

  // Always TRUE: the destination is set now, or after the permit answer.
  gboolean decide_destination_signal(WebKitDownload*, gchar* suggested) {
    return watch->on_decide_destination(*this, suggested);
  }
  void received_signal(WebKitDownload*, guint64) { watch->on_received(*this); }
  void failed_signal(WebKitDownload*, GError* error) { watch->on_failed(*this, error); }
  void finished_signal(WebKitDownload*) { watch->on_finished(*this); }
};

namespace {

// A path that cannot become a URI is ignored, and a failed launch is only written to stderr.
void open_with_desktop(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return;
  auto context = GObjectPtr<GdkAppLaunchContext>::adopt(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  g_app_info_launch_default_for_uri_async(
      uri.get(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GErrorSlot error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.slot()))
          std::fprintf(stderr, "kestrova: cannot open a download: %s\n", error.take()->message);
      },
      nullptr);
}

bool same_folder(const std::string& a, const std::string& b) {
  auto one = GObjectPtr<GFile>::adopt(g_file_new_for_path(a.c_str()));
  auto other = GObjectPtr<GFile>::adopt(g_file_new_for_path(b.c_str()));
  return g_file_equal(one.get(), other.get());
}

std::string display_name(const std::string& path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name.get();
}

// No response means nothing is reported missing. Any Content-Encoding header counts as coded,
// whatever its value; the length is 0 when the response gave none.
std::optional<std::string> missing_data_of(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const bool coded = headers && soup_message_headers_get_one(headers, "Content-Encoding");
  return missing_data(webkit_download_get_received_data_length(download),
                      webkit_uri_response_get_content_length(response), coded);
}

}  // namespace

// An unset or empty download folder falls back to the home folder.
std::string download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads && *downloads ? downloads : g_get_home_dir();
}

DownloadWatch::DownloadWatch(WebKitWebContext* context, std::string app_name,
                             std::string identifier, ProgressFor progress_for, PermitFor permit_for)
    : notifier_(std::move(app_name), std::move(identifier)),
      progress_for_(std::move(progress_for)),
      permit_for_(std::move(permit_for)) {
  started_ = connect<&DownloadWatch::started_signal>(context, "download-started", this);
  // Partial files an earlier run could not finish (its network process died, or the program
  // was killed) would stay in the download folder for ever. They are looked for once the
  // window is up: start-up does not wait for the folder.
  struct Cleanup {
    DownloadWatch* watch;
    std::time_t run_started;
  };
  // run_started is taken at construction: a partial file this run reserves before the idle source
  // runs is changed no earlier than that, so it is not taken for a leftover. Cleanup is freed by
  // delete_boxed when the source goes, in the destructor too.
  leftovers_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        guard_callback([data] {
          auto* cleanup = static_cast<Cleanup*>(data);
          // Cleared first, so the destructor does not remove a source that has already ended.
          cleanup->watch->leftovers_ = 0;
          for (const auto& leftover :
               leftover_partial_files(download_folder(), cleanup->run_started))
            if (unlink(leftover.c_str()) != 0)
              std::fprintf(stderr, "kestrova: a partial download cannot be removed: %s\n",
                           leftover.c_str());
        });
        return G_SOURCE_REMOVE;
      },
      new Cleanup{this, std::time(nullptr)}, &delete_boxed<Cleanup>);
}

// The callbacks hold a raw pointer to the watch, so their pending sources must go before it does.
DownloadWatch::~DownloadWatch() {
  if (watchdog_) g_source_remove(watchdog_);
  if (burst_quiet_) g_source_remove(burst_quiet_);
  if (leftovers_) g_source_remove(leftovers_);
}

void DownloadWatch::started_signal(WebKitWebContext*, WebKitDownload* download) {
  on_started(download);
}

void DownloadWatch::on_started(WebKitDownload* download) {
  auto running = std::make_unique<Running>();
  running->watch = this;
  // Ids are never reused, so an id captured by a pending permit answer cannot name another
  // download.
  running->id = next_id_++;
  running->download = GObjectPtr<WebKitDownload>::ref(download);
  // Weak: the view may close while its download runs.
  g_weak_ref_init(&running->view, webkit_download_get_web_view(download));
  Running* r = running.get();
  r->connections.push_back(
      connect<&Running::decide_destination_signal>(download, "decide-destination", r));
  r->connections.push_back(connect<&Running::received_signal>(download, "received-data", r));
  r->connections.push_back(connect<&Running::failed_signal>(download, "failed", r));
  r->connections.push_back(connect<&Running::finished_signal>(download, "finished", r));
  // The network process that carries the download: when it dies, WebKit reports nothing more.
  if (auto carriers = living_descendants_named("WebKitNetworkP"); carriers.size() == 1)
    r->network_process = carriers.front();
  // network_process is set only when exactly one process of that name is found; otherwise it stays
  // 0, which watch_running treats as alive, so such a download can end as stalled but not as
  // having lost its carrier.
  running_.emplace(r->id, std::move(running));
  // At most one watchdog: every two seconds it checks the running downloads, and once running_ is
  // empty it removes itself and clears watchdog_ so the next download starts it again.
  if (!watchdog_)
    watchdog_ = g_timeout_add_seconds(
        2,
        +[](gpointer self) -> gboolean {
          return guard_callback([&]() -> gboolean {
            auto* watch = static_cast<DownloadWatch*>(self);
            watch->watch_running();
            if (!watch->running_.empty()) return G_SOURCE_CONTINUE;
            watch->watchdog_ = 0;
            return G_SOURCE_REMOVE;
          });
        },
        this);
}

// Collects first and ends afterwards: end_abandoned reaches on_finished, which erases from
// running_ and would break the loop over it.
void DownloadWatch::watch_running() {
  const auto now = std::chrono::steady_clock::now();
  struct Abandoned {
    Running* running;
    std::string why;
    bool carrier_alive;
  };
  std::vector<Abandoned> abandoned;
  for (auto& [id, running] : running_) {
    if (running->awaiting_shopper) continue;  // nothing comes until the shopper answers
    const bool alive = running->network_process == 0 || is_living_child(running->network_process);
    if (auto why = abandoned_download(alive, now - running->last_data))
      abandoned.push_back({running.get(), std::move(*why), alive});
  }
  for (auto& a : abandoned) end_abandoned(*a.running, std::move(a.why), a.carrier_alive);
}

// Connections go before the cancel, so the failed signal the cancel brings is not heard; an
// earlier failure reason wins over this one, and on_finished then notifies and erases the record.
void DownloadWatch::end_abandoned(Running& running, std::string reason, bool carrier_alive) {
  // Its signals are no longer heard: the download ends here, once. A stalled one is cancelled;
  // one whose network process died must not be (WebKit would reach for the process that is
  // gone).
  running.connections.clear();
  if (carrier_alive) webkit_download_cancel(running.download.get());
  if (running.failure.empty()) running.failure = std::move(reason);
  on_finished(running);
}

bool DownloadWatch::on_decide_destination(Running& running, const char* suggested_name) {
  running.suggested_name = suggested_name ? suggested_name : "";
  auto view =
      GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&running.view)));
  if (!view || !permit_for_) {
    choose_destination(running);
    return TRUE;
  }
  // WebKit holds the download until its destination is set.
  running.awaiting_shopper = true;
  // The answer finds the download by id, as stop_all may have dropped it meanwhile, and the
  // witness covers a watch that was destroyed. last_data is reset so that the wait for the answer
  // does not count as a stall.
  permit_for_(view.get(), [this, owner = lifetime_.witness(), id = running.id](bool allowed) {
    if (!owner.alive()) return;
    auto it = running_.find(id);
    if (it == running_.end()) return;
    it->second->awaiting_shopper = false;
    it->second->last_data = std::chrono::steady_clock::now();
    if (allowed)
      choose_destination(*it->second);
    else
      drop(*it->second);
  });
  return TRUE;
}

void DownloadWatch::choose_destination(Running& running) {
  // The bar shows it from here: one that waited for the shopper had not started.
  if (ProgressBar* bar = progress_of(running)) bar->download_progress(running.id, 0, 0);
  running.folder = download_folder();
  running.name = safe_download_name(running.suggested_name);
  // On either failure the reason is set before the cancel, so on_failed keeps it over WebKit's
  // cancellation error.
  if (g_mkdir_with_parents(running.folder.c_str(), 0755) != 0) {
    running.failure = "the folder " + running.folder + " cannot be created";
    webkit_download_cancel(running.download.get());
    return;
  }
  auto partial = reserve_partial_file(running.folder, running.name);
  if (!partial) {
    running.failure = partial.error().message;
    webkit_download_cancel(running.download.get());
    return;
  }
  running.partial_path = *partial;
  GCharPtr uri(g_filename_to_uri(running.partial_path.c_str(), nullptr, nullptr));
  // The partial file is ours alone (created new a moment ago): WebKit writes into it.
  webkit_download_set_allow_overwrite(running.download.get(), TRUE);
  webkit_download_set_destination(running.download.get(), uri.get());
}

// Unlike on_finished, gives no notice and adds nothing to the burst, yet still ends the burst when
// no download is left.
void DownloadWatch::drop(Running& running) {
  running.connections.clear();
  webkit_download_cancel(running.download.get());
  if (!running.partial_path.empty()) {
    unlink(running.partial_path.c_str());
    unlink((running.partial_path + ".wkdownload").c_str());
  }
  if (ProgressBar* bar = progress_of(running)) bar->download_ended(running.id);
  running_.erase(running.id);  // `running` is gone from here on
  end_burst_if_over();
}

std::size_t DownloadWatch::running() const {
  return static_cast<std::size_t>(std::count_if(
      running_.begin(), running_.end(), [](const auto& r) { return !r.second->awaiting_shopper; }));
}

// Pointers are copied first, as drop erases from running_.
void DownloadWatch::stop_all() {
  std::vector<Running*> all;
  for (auto& [id, running] : running_) all.push_back(running.get());
  for (Running* running : all) drop(*running);
}

// Arms the quiet timer only when nothing runs and no timer is armed. On firing it checks running_
// again: a download started within the 1.5 seconds keeps the burst open until its own end arms the
// timer anew.
void DownloadWatch::end_burst_if_over() {
  if (!running_.empty() || burst_quiet_) return;
  burst_quiet_ = g_timeout_add(
      kBurstQuietMilliseconds,
      +[](gpointer self) -> gboolean {
        auto* watch = static_cast<DownloadWatch*>(self);
        watch->burst_quiet_ = 0;
        guard_callback([&] {
          if (watch->running_.empty()) watch->end_burst();
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

// Example: five downloads finish in one burst; the first three had their own notices, and the
// fourth and fifth raised burst_unannounced_ to 2, so one summary tells of 2 more files in the
// last one's folder. With only one held back, that one gets its full notice instead.
void DownloadWatch::end_burst() {
  if (burst_unannounced_ == 1) {
    notify_saved(burst_last_path_, burst_folder_);  // one file: its own notice, a moment late
  } else if (burst_unannounced_ > 1) {
    const DownloadNotice notice =
        downloads_summary_notice(burst_unannounced_, display_name(burst_folder_),
                                 same_folder(burst_folder_, g_get_home_dir()));
    const std::string folder = burst_folder_;
    notifier_.notify(DesktopNotifier::Notification{
        notice.summary,
        notice.body,
        "folder-download-symbolic",
        "transfer.complete",
        {{"default", "Open Folder", [folder] { open_with_desktop(folder); }}}});
  }
  // Both counters restart for the next burst.
  burst_finished_ = burst_unannounced_ = 0;
}

void DownloadWatch::notify_saved(const std::string& path, const std::string& folder) {
  const DownloadNotice notice = download_finished_notice(display_name(path), display_name(folder),
                                                         same_folder(folder, g_get_home_dir()));
  notifier_.notify(DesktopNotifier::Notification{
      notice.summary,
      notice.body,
      "folder-download-symbolic",
      "transfer.complete",
      {{"default", "Open", [path] { open_with_desktop(path); }},
       {"open-folder", "Open Folder", [folder] { open_with_desktop(folder); }}}});
}

// The stall clock is reset even without a progress bar; the size is 0 while there is no response.
void DownloadWatch::on_received(Running& running) {
  running.last_data = std::chrono::steady_clock::now();
  ProgressBar* bar = progress_of(running);
  if (!bar) return;
  WebKitURIResponse* response = webkit_download_get_response(running.download.get());
  bar->download_progress(running.id,
                         webkit_download_get_received_data_length(running.download.get()),
                         response ? webkit_uri_response_get_content_length(response) : 0);
}

// Only keeps the first reason; the finished signal that follows a failure ends the download, in
// on_finished.
void DownloadWatch::on_failed(Running& running, const GError* error) {
  if (running.failure.empty())
    running.failure = error && error->message ? error->message : "the download stopped";
}

void DownloadWatch::on_finished(Running& running) {
  if (ProgressBar* bar = progress_of(running)) bar->download_ended(running.id);
  // Empty when the download ended before a destination was chosen.
  const std::string name = running.name.empty() ? "download" : running.name;
  if (running.failure.empty())
    if (auto missing = missing_data_of(running.download.get())) running.failure = *missing;
  if (!running.failure.empty()) {
    // What was written is not the file: it goes, with WebKit's own file beside it.
    if (!running.partial_path.empty()) {
      unlink(running.partial_path.c_str());
      unlink((running.partial_path + ".wkdownload").c_str());
    }
    const DownloadNotice notice = download_failed_notice(name, running.failure);
    notifier_.notify(DesktopNotifier::Notification{
        notice.summary, notice.body, "dialog-warning-symbolic", "transfer.error", {}});
  } else if (auto placed = place_download(running.partial_path, running.folder, name);
             placed && ++burst_finished_ > kOwnNoticesPerBurst) {
    // Told of with the rest of its burst.
    ++burst_unannounced_;
    burst_folder_ = running.folder;
    burst_last_path_ = *placed;
  } else if (placed) {
    notify_saved(*placed, running.folder);
  } else {
    // The whole file is there under its partial name: it is kept, and the user is told where.
    const DownloadNotice notice = download_failed_notice(
        name, placed.error().message + "; the file is kept as " + running.partial_path);
    notifier_.notify(DesktopNotifier::Notification{
        notice.summary, notice.body, "dialog-warning-symbolic", "transfer.error", {}});
  }
  // Destroys the record; callers such as end_abandoned must not touch it afterwards.
  running_.erase(running.id);  // `running` is gone from here on
  end_burst_if_over();
}

// Null when the view is gone or no callback was given; progress updates are then skipped.
ProgressBar* DownloadWatch::progress_of(Running& running) {
  auto view =
      GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&running.view)));
  return view && progress_for_ ? progress_for_(view.get()) : nullptr;
}

}  // namespace kestrova
