#include "support/worker_pool.hpp"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "support/failure_report.hpp"

namespace kestrova {

namespace {

// A task that throws has broken what it was doing: the failure is reported, naming the worker,
// and the process ends at once (the main thread may be in the middle of anything, so no
// clean-up runs from here).
void run_guarded(WorkerPool::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    report_failure(std::string("unexpected exception in a worker task: ") + e.what());
    std::quick_exit(kFailureExitStatus);
  } catch (...) {
    report_failure("unexpected exception in a worker task");
    std::quick_exit(kFailureExitStatus);
  }
}

}  // namespace

WorkerPool& WorkerPool::shared() {
  // Lives until the process ends; the process may end from inside the loop while workers
  // wait for tasks.
  static WorkerPool* pool = new WorkerPool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

WorkerPool::WorkerPool(std::size_t workers) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kestrova worker");
      work();
    });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard guard(queue_lock_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(Task task) {
  {
    std::lock_guard guard(queue_lock_);
    queue_.push_back(std::move(task));
  }
  queue_changed_.notify_one();
}

void WorkerPool::drain() {
  std::unique_lock guard(queue_lock_);
  idle_.wait(guard, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  while (true) {
    Task task;
    {
      std::unique_lock guard(queue_lock_);
      queue_changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    run_guarded(task);
    task = nullptr;  // what the task held goes before it counts as done
    {
      std::lock_guard guard(queue_lock_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace kestrova
