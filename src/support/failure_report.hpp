#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr int kFailureExitStatus = 101;

// Writes a failure report to standard error: an empty line, a line naming the thread and the
// source position, the message, and a hint on getting a call-stack trace.
void report_failure(std::string_view message,
                    std::source_location where = std::source_location::current());

// The report, then the process ends with status 101 after its normal clean-up.
[[noreturn]] void fail_and_exit(std::string_view message,
                                std::source_location where = std::source_location::current());

// The failure report's text, for the given thread name and id.
std::string format_failure_report(std::string_view thread_name, long thread_id,
                                  std::string_view message, const std::source_location& where);

// The calling thread's name as the system knows it; "main" for the main thread.
std::string current_thread_name();

}  // namespace kestrova
