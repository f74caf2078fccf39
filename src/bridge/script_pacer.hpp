#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova {

// The scripts of one batch as one script. Each runs in a try block of its own: a page
// callback that throws takes only its own answer down, never the ones after it.
std::string join_scripts(const std::vector<std::string>& scripts);

// Paces the scripts the bridge sends one web view: at most one evaluation in flight, and
// whatever comes meanwhile is sent together as one batch when it ends. A burst of answers
// then reaches the page as a few tasks, with the page's own timers and input between them,
// instead of thousands of evaluations queued ahead of them.
class ScriptPacer : public std::enable_shared_from_this<ScriptPacer> {
 public:
  // Sends a batch to the web view and calls `done` on the main thread once the web view is
  // through with it (or has gone); false when there is no web view to send to.
  using Send = std::function<bool(std::string batch, std::function<void()> done)>;
  // Runs work on the main thread: at once when called there, queued otherwise.
  using RunOnMain = std::function<void(std::function<void()> work)>;
  // A batch holds at most this many scripts, or this many bytes, or one larger script.
  static constexpr std::size_t kMostScriptsPerBatch = 512;
  static constexpr std::size_t kMostBytesPerBatch = 8u << 20;

  static std::shared_ptr<ScriptPacer> create(Send send, RunOnMain run_on_main);

  // From any thread. `still_wanted` is asked on the main thread just before the script is
  // sent; a script no longer wanted (its document has gone) is dropped.
  void push(std::function<bool()> still_wanted, std::string script);

 private:
  ScriptPacer(Send send, RunOnMain run_on_main)
      : send_(std::move(send)), run_on_main_(std::move(run_on_main)) {}
  struct Pending {
    std::function<bool()> still_wanted;
    std::string script;
  };
  void send_next();  // main thread: sends the next batch, or goes idle

  Send send_;
  RunOnMain run_on_main_;
  std::mutex pending_scripts_lock_;
  std::deque<Pending> pending_;  // guarded by pending_scripts_lock_
  bool sending_ = false;         // a batch is scheduled or in flight; guarded likewise
};

}  // namespace kestrova
