#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "bridge/script_pacer.hpp"

namespace kestrova {
namespace {

// A web view stand-in on a "main thread" the test turns by hand: work handed to the main
// thread waits in `main_queue`, and every batch sent waits in `sent` until the test says the
// web view is through with it.
struct FakeView {
  std::deque<std::function<void()>> main_queue;
  std::vector<std::string> sent;
  std::deque<std::function<void()>> in_flight;
  bool gone = false;

  std::shared_ptr<ScriptPacer> pacer() {
    return ScriptPacer::create(
        [this](std::string batch, std::function<void()> done) {
          if (gone) return false;
          sent.push_back(std::move(batch));
          in_flight.push_back(std::move(done));
          return true;
        },
        [this](std::function<void()> work) { main_queue.push_back(std::move(work)); });
  }
  void run_main() {
    while (!main_queue.empty()) {
      auto work = std::move(main_queue.front());
      main_queue.pop_front();
      work();
    }
  }
  void finish_one() {
    auto done = std::move(in_flight.front());
    in_flight.pop_front();
    done();
  }
};

const auto always = [] { return true; };

// One evaluation at a time: what comes while one is in flight waits, and then goes as one
// batch, in order; a script whose document has gone is dropped on the way.
TEST(ScriptPacer, SendsOneBatchAtATimeInOrder) {
  FakeView view;
  auto pacer = view.pacer();
  pacer->push(always, "a()");
  view.run_main();
  ASSERT_EQ(view.sent, std::vector<std::string>{"a()"});  // alone: sent as it is

  pacer->push(always, "b()");
  pacer->push([] { return false; }, "gone()");
  pacer->push(always, "c()");
  view.run_main();
  EXPECT_EQ(view.sent.size(), 1u);  // a() is still in flight
  view.finish_one();
  ASSERT_EQ(view.sent.size(), 2u);
  EXPECT_EQ(view.sent[1], join_scripts({"b()", "c()"}));
  view.finish_one();
  EXPECT_TRUE(view.in_flight.empty());
  EXPECT_TRUE(view.main_queue.empty());

  // Idle again: the next script starts a new round.
  pacer->push(always, "d()");
  view.run_main();
  EXPECT_EQ(view.sent.back(), "d()");
}

TEST(ScriptPacer, BatchesAreBoundedAndNothingIsLostWhenTheViewGoes) {
  FakeView view;
  auto pacer = view.pacer();
  pacer->push(always, "first()");
  view.run_main();
  const std::size_t many = ScriptPacer::kMostScriptsPerBatch + 10;
  for (std::size_t i = 0; i < many; ++i) pacer->push(always, "s(" + std::to_string(i) + ")");
  view.finish_one();
  ASSERT_EQ(view.sent.size(), 2u);
  std::vector<std::string> first_batch;
  for (std::size_t i = 0; i < ScriptPacer::kMostScriptsPerBatch; ++i)
    first_batch.push_back("s(" + std::to_string(i) + ")");
  EXPECT_EQ(view.sent[1], join_scripts(first_batch));
  view.finish_one();
  ASSERT_EQ(view.sent.size(), 3u);
  EXPECT_EQ(view.sent[2].find("s(511)"), std::string::npos);
  EXPECT_NE(view.sent[2].find("s(521)"), std::string::npos);

  // A script larger than a whole batch still goes, alone.
  const std::string huge(ScriptPacer::kMostBytesPerBatch + 1, ' ');
  pacer->push(always, huge);
  pacer->push(always, "after()");
  view.finish_one();
  ASSERT_EQ(view.sent.size(), 4u);
  EXPECT_EQ(view.sent[3], huge);
  view.finish_one();
  EXPECT_EQ(view.sent.back(), "after()");
  view.finish_one();

  // The web view has gone: scripts are dropped, and the pacer is idle again, not stuck.
  view.gone = true;
  pacer->push(always, "lost()");
  view.run_main();
  view.gone = false;
  pacer->push(always, "next()");
  view.run_main();
  EXPECT_EQ(view.sent.back(), "next()");
}

// Scripts pushed from several threads at once are each sent exactly once, each thread's in
// its order.
TEST(ScriptPacer, ScriptsFromManyThreadsAreSentOnceInTheirOrder) {
  FakeView view;
  std::mutex main_queue_lock;
  auto threaded = ScriptPacer::create(
      [&](std::string batch, std::function<void()> done) {
        view.sent.push_back(std::move(batch));
        done();  // the web view is through with it at once
        return true;
      },
      [&](std::function<void()> work) {
        std::lock_guard guard(main_queue_lock);
        view.main_queue.push_back(std::move(work));
      });
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        threaded->push(always, "t" + std::to_string(t) + "_" + std::to_string(i) + "()");
    });
  for (auto& thread : threads) thread.join();
  view.run_main();
  std::string all;
  for (const auto& batch : view.sent) all += batch + "\n";
  for (int t = 0; t < kThreads; ++t) {
    std::size_t at = 0;
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + "()";
      const std::size_t found = all.find(name + "\n", at);
      ASSERT_NE(found, std::string::npos) << name;
      EXPECT_EQ(all.find(name + "\n", found + 1), std::string::npos) << name;
      at = found;
    }
  }
}

TEST(ScriptPacer, AJoinedBatchKeepsEachScriptInABlockOfItsOwn) {
  EXPECT_EQ(join_scripts({"a() // note", "b()"}),
            "try {\na() // note\n} catch (_) {}\ntry {\nb()\n} catch (_) {}\nvoid 0;");
}

}  // namespace
}  // namespace kestrova
