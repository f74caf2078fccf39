#pragma once

#include <future>
#include <string>

#include "support/result.hpp"

namespace kestrova {

// The bubblewrap WebKit starts its web processes under when its sandbox is on: WebKit is built
// with this path, so it is the one to try.
inline constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";

// Whether `launcher` can make, here and now, the namespaces WebKit's sandbox asks for: it is
// started once with all of them around `true`. Where it cannot (no bubblewrap, a container
// that forbids namespaces), a web process started in the sandbox would never run and the
// window would stay blank; the error says why, in bubblewrap's own words where it gave some.
Result<void> probe_sandbox(const char* launcher = kSandboxLauncher);

// The probe, run on a thread of its own from the program's first steps, so that the window does
// not wait for bubblewrap: its answer is read when the first web context is made. A probe never
// started runs when it is first asked.
class SandboxProbe {
 public:
  static SandboxProbe start(std::string launcher = kSandboxLauncher);

  // Waits for the answer the first time it is asked.
  const Result<void>& result();

 private:
  std::shared_future<Result<void>> answer_;
};

}  // namespace kestrova
