/*
 * Builds failure reports and writes them to standard error. report_failure takes the calling
 * thread's name and kernel id, has format_failure_report lay out the text, then writes and flushes
 * it. fail_and_exit does the same and then ends the process with kFailureExitStatus.
 */
#include "support/failure_report.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrova {

namespace {
long current_thread_id() {
  return static_cast<long>(syscall(SYS_gettid));
}
}  // namespace

std::string current_thread_name() {
  // The kernel's thread id equals the process id only on the process's first thread, so that
  // thread is named "main" without asking the system.
  if (current_thread_id() == static_cast<long>(getpid())) return "main";
  // The system's thread names are at most 16 bytes, including the closing null byte.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "<unnamed>";
  return name;
}

std::string format_failure_report(std::string_view thread_name, long thread_id,
                                  std::string_view message, const std::source_location& where) {
  std::string out = "\n";
  out += "thread '" + std::string(thread_name) + "' (" + std::to_string(thread_id) +
         ") failed at " + where.file_name() + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column()) + ":\n";
  out += message;
  out +=
      "\nhint: for a call-stack trace, run the program under gdb (gdb --args kestrova) "
      "and type `bt` when it stops\n";
  return out;
}

void report_failure(std::string_view message, std::source_location where) {
  std::string report =
      format_failure_report(current_thread_name(), current_thread_id(), message, where);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void fail_and_exit(std::string_view message, std::source_location where) {
  report_failure(message, where);
  std::exit(kFailureExitStatus);
}

}  // namespace kestrova
