#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "glib/gobject_ptr.hpp"
#include "support/lifetime.hpp"
#include "webview/notifications_gtk.hpp"

namespace kestrova {

class ProgressBar;

// Saves the downloads of one web context: into the desktop's download folder (else the home
// folder), written under a partial name while they run and moved to a free name when they
// finish, so no file is ever replaced and no partial file carries the final name. The user is
// told of each finished or failed download by a desktop notification, and the window that
// started a download shows its progress.
class DownloadWatch {
 public:
  using ProgressFor = std::function<ProgressBar*(WebKitWebView*)>;
  // Whether the page of a web view may save a download: `decided` hears it, now or later.
  using PermitFor = std::function<void(WebKitWebView*, std::function<void(bool)> decided)>;
  DownloadWatch(WebKitWebContext* context, std::string app_name, std::string identifier,
                ProgressFor progress_for, PermitFor permit_for = {});
  ~DownloadWatch();
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

  // Downloads running now; those still waiting for the shopper's word have written nothing
  // and are not counted.
  std::size_t running() const;
  // Stops every running download and removes what it had written; nothing is said of them.
  void stop_all();

 private:
  struct Running;
  void started_signal(WebKitWebContext*, WebKitDownload* download);
  void on_started(WebKitDownload* download);
  bool on_decide_destination(Running& running, const char* suggested_name);
  void choose_destination(Running& running);
  // Ends a download here, at once and without a word: blocked by the shopper, or stopped.
  void drop(Running& running);
  // Once no download has run for a moment: the one notice for the burst's downloads that had
  // none of their own.
  void end_burst_if_over();
  void end_burst();
  void notify_saved(const std::string& path, const std::string& folder);
  void on_received(Running& running);
  void on_failed(Running& running, const GError* error);
  void on_finished(Running& running);
  ProgressBar* progress_of(Running& running);
  // Every few seconds while downloads run: ends those WebKit will never end itself.
  void watch_running();
  void end_abandoned(Running& running, std::string reason, bool carrier_alive);

  DesktopNotifier notifier_;
  ProgressFor progress_for_;
  PermitFor permit_for_;
  // A burst of downloads ends when none has run for a moment.
  std::size_t burst_finished_ = 0, burst_unannounced_ = 0;
  guint burst_quiet_ = 0;  // the moment's timer, while it runs
  std::string burst_folder_, burst_last_path_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Running>> running_;
  SignalConnection started_;
  guint watchdog_ = 0;   // the timer of watch_running, while downloads run
  guint leftovers_ = 0;  // the one look for an earlier run's partial files, until it is made
  // Answers from the page's question may come after the watch is gone.
  Lifetime lifetime_;
};

// The folder downloads are saved in: the desktop's download folder, else the home folder.
std::string download_folder();

}  // namespace kestrova
