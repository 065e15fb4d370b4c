// Runs one row of the panic table (tests/helpers/panic_rows.hpp) as the entry function:
//   panic_table ROW     the row's operation panics out of the entry (exit code 101)
//   panic_table --thread-result-drop
//                       a thread's result panics when it is dropped (after a join handle that
//                       was dropped unjoined): the process must end with a fatal error
// Exit code 2 for an unknown row, 0 if the row did not panic.
#include <cstdio>
#include <cstring>

#include "tests/helpers/panic_rows.hpp"

namespace {
const panic_rows::Row* g_row = nullptr;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--thread-result-drop") == 0) {
    return keel::std::rt::lang_start(
        [] {
          { auto h = keel::std::thread::spawn([] { return panic_rows::Bomb(1, true); }); }
          keel::std::thread::sleep_ms(2000);
          return 0;
        },
        argc, argv);
  }
  if (argc < 2 || !(g_row = panic_rows::find_row(argv[1]))) {
    std::fprintf(stderr, "unknown row\n");
    return 2;
  }
  return keel::std::rt::lang_start(
      [] {
        g_row->run();
        return 0;
      },
      argc, argv);
}
