/*
 * Entry point. run never returns, so main needs no return.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  kestrova::run(argc, argv);
}
