// Runs an entry function that returns the integer given as the first argument.
#include <cstdlib>

#include "keel/keel.hpp"

int main(int argc, char** argv) {
  int code = argc > 1 ? std::atoi(argv[1]) : 0;
  return keel::std::rt::lang_start([code] { return code; }, argc, argv);
}
