#pragma once

namespace kestrova {

// The program's single library entry: builds the launch context on its own thread, hands it
// to the window shell and lets the shell run until the process ends. The arguments reach
// only GTK's initialisation.
[[noreturn]] void run(int argc, char** argv);

struct ContextInputs;
// The same with other compiled-in values; only test launchers use it.
[[noreturn]] void run_with_inputs(int argc, char** argv, const ContextInputs& inputs);

}  // namespace kestrova
