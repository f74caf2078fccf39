/*
 * Tests whether bubblewrap works here by spawning it once with every namespace around `true`, with
 * stdin and stdout on /dev/null and stderr fed into a pipe, and keeping the first line it writes
 * as the error. SandboxProbe runs that test through std::async and keeps the shared_future.
 * result() waits for it and returns the stored answer. When no thread could be started, a deferred
 * future runs the probe on the caller's thread at the first call.
 */
#include "webview/sandbox.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

extern char** environ;

namespace kestrova {

namespace {

// A file descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<void> probe_sandbox(const char* launcher) {
  if (access(launcher, X_OK) != 0)
    return unexpected(Error{std::string(launcher) + " is not installed"});
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 onto stderr makes a copy without that
  // flag, so the child still writes there.
  if (pipe2(ends, O_CLOEXEC) != 0) return unexpected(Error{std::strerror(errno)});
  Descriptor read_end{ends[0]}, write_end{ends[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
  const char* argv[] = {launcher,
                        "--unshare-all",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--dev",
                        "/dev",
                        "--proc",
                        "/proc",
                        "true",
                        nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, launcher, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return unexpected(Error{std::strerror(spawned)});
  // Without closing the parent's write end, read would never see end of file and the loop would
  // block. The exchange also stops the destructor from closing the descriptor a second time.
  close(std::exchange(write_end.fd, -1));

  std::string said;
  char chunk[512];
  for (ssize_t n; (n = read(read_end.fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stops keeping text after about 4 KiB but keeps reading, so a talkative child never blocks on
    // a full pipe.
    if (said.size() < 4096) said.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal, or one exiting with any nonzero code, counts as failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (auto line_end = said.find('\n'); line_end != std::string::npos) said.resize(line_end);
  return unexpected(Error{said.empty() ? std::string(launcher) + " failed" : said});
}

SandboxProbe SandboxProbe::start(std::string launcher) {
  SandboxProbe probe;
  try {
    probe.answer_ = std::async(std::launch::async, [launcher = std::move(launcher)] {
      return probe_sandbox(launcher.c_str());
    });
  } catch (const std::system_error&) {
    // No thread to spare: the probe runs when it is asked, as if never started.
  }
  return probe;
}

const Result<void>& SandboxProbe::result() {
  // The deferred probe always uses the default launcher and runs on this thread inside get().
  if (!answer_.valid()) answer_ = std::async(std::launch::deferred, [] { return probe_sandbox(); });
  return answer_.get();
}

}  // namespace kestrova
