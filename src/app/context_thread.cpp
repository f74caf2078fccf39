#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "support/failure_report.hpp"

namespace kestrova {

namespace {

// The one-slot hand-over: the builder writes it once before its thread ends, the main thread
// reads it after the join, so the join orders the two and no lock is needed.
struct HandOver {
  AssetTable page_content;
  ContextInputs inputs;
  ContextThreadProbe* probe = nullptr;
  std::optional<LaunchContext> result;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<HandOver*>(arg);
  // The system keeps 15 bytes of a thread name.
  std::string name(kContextThreadName, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  if (slot->probe) {
    char seen[16] = {};
    pthread_getname_np(pthread_self(), seen, sizeof seen);
    slot->probe->name = seen;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &slot->probe->stack_size);
      pthread_attr_destroy(&attr);
    }
  }
  auto context = build_launch_context(std::move(slot->page_content), slot->inputs);
  if (!context) {
    report_failure(context.error().message);
    return nullptr;
  }
  slot->result.emplace(std::move(*context));
  return nullptr;
}

}  // namespace

ContextOutcome build_context_on_thread(AssetTable page_content, ContextInputs inputs,
                                       ContextThreadProbe* probe) {
  auto slot = std::make_unique<HandOver>(
      HandOver{std::move(page_content), std::move(inputs), probe, std::nullopt});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, slot.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return ContextThreadFailed{std::string("unable to create thread with 8MiB stack: ") +
                               std::strerror(rc)};
  pthread_join(thread, nullptr);
  if (!slot->result) return ContextBuildFailed{};
  return std::move(*slot->result);
}

}  // namespace kestrova
