/*
 * Starts the program: creates the application builder, builds the launch context on its own
 * thread, and hands both to the window shell. If either step fails, the process exits with a
 * failure report.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/context_thread.hpp"
#include "app/shell_gtk.hpp"
#include "support/failure_report.hpp"

namespace kestrova {

void run(int argc, char** argv) {
  run_with_inputs(argc, argv, shipped_context_inputs());
}

void run_with_inputs(int argc, char** argv, const ContextInputs& inputs) {
  auto builder = ApplicationBuilder::create();
  // The builder, with its invoke key, is created before the context thread starts, so a
  // random-source failure ends the process first.
  if (!builder) fail_and_exit(builder.error().message);

  ContextOutcome outcome = build_context_on_thread(embedded_asset_table(), inputs);
  if (auto* thread_failed = std::get_if<ContextThreadFailed>(&outcome))
    fail_and_exit(thread_failed->message);
  // The context thread has already reported the cause, so only a fixed line is added here.
  if (std::holds_alternative<ContextBuildFailed>(outcome)) {
    std::fputs("error: the generated launch context failed during creation\n", stderr);
    std::exit(kFailureExitStatus);
  }

  run_shell(std::move(*builder), std::move(std::get<LaunchContext>(outcome)), &argc, &argv);
}

}  // namespace kestrova
