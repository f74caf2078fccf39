#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

// Hands work to a thread off the main one: what the web view and the modules are given in
// place of a pool. The work must not throw; what it makes for GTK or WebKit goes back through
// the main context.
using SubmitWork = std::function<void(std::move_only_function<void()>)>;

// The shell's shared pool of worker threads, one per available processor, created on first
// use. Tasks must not throw; whatever they produce for GTK or WebKit goes back through the
// main context.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  static WorkerPool& shared();
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Task task);
  // The pool's submit as a function to hand on; the pool outlives whoever keeps it.
  SubmitWork submitter() {
    return [this](Task task) { submit(std::move(task)); };
  }
  // Waits until no task is queued or running: what tasks hold (the shell's handlers, say) can
  // then go.
  void drain();
  std::size_t size() const { return threads_.size(); }

 private:
  void work();

  std::mutex queue_lock_;  // guards queue_, running_ and stopping_
  std::condition_variable queue_changed_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kestrova
