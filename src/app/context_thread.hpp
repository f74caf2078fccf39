#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "app/launch_context.hpp"

namespace kestrova {

inline constexpr const char* kContextThreadName = "generated webhost context creation";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

struct ContextThreadFailed {
  std::string message;  // "unable to create thread with 8MiB stack: ..."
};
struct ContextBuildFailed {};

// What came back from the context-building thread.
using ContextOutcome = std::variant<LaunchContext, ContextBuildFailed, ContextThreadFailed>;

// Observations of the thread, for tests: its name as the system reports it and its stack size.
struct ContextThreadProbe {
  std::string name;
  std::size_t stack_size = 0;
};

// Builds the launch context on a thread of its own, named after the context with an 8 MiB
// stack, and waits for it. A build failure is reported by that thread before it ends.
ContextOutcome build_context_on_thread(AssetTable page_content, ContextInputs inputs,
                                       ContextThreadProbe* probe = nullptr);

}  // namespace kestrova
