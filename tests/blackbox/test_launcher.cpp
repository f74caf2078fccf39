// Starts the real shell with other compiled-in values, chosen by the first argument, so that
// black-box tests can reach the failure paths the shipped values never take:
//   test_launcher bad-context [gtk options...]   a context whose window address is not a URL
//   test_launcher url URL [gtk options...]       the main window loads URL instead of the store
#include <cstring>
#include <string>

#include "app/launch_context.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  kestrova::ContextInputs inputs = kestrova::shipped_context_inputs();
  int consumed = 1;
  if (argc > 1 && std::strcmp(argv[1], "bad-context") == 0) {
    inputs.settings.store_url = "not a url";
    consumed = 2;
  } else if (argc > 2 && std::strcmp(argv[1], "url") == 0) {
    inputs.settings.store_url = argv[2];
    consumed = 3;
  }
  argv[consumed - 1] = argv[0];
  kestrova::run_with_inputs(argc - consumed + 1, argv + consumed - 1, inputs);
}
