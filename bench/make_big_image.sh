#!/usr/bin/env bash
# Builds a large executable with debugging information (about 100 MB with the defaults) for
# the cold and warm symbolization rows of backtrace_bench:
#
#   bench/make_big_image.sh OUT [FILES [FUNCTIONS_PER_FILE]]
#   KEEL_BENCH_BIG_IMAGE=OUT build/bench/backtrace_bench --benchmark_filter=Symbolize
#
# Each function sorts with a lambda of its own, so that every one brings its own template
# instantiations (and their debugging information). Non-position-independent, so that its
# stated addresses are the ones the peers are given.
set -euo pipefail
out="$1"
files="${2:-18}"
per="${3:-300}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
for ((f = 0; f < files; f++)); do
  {
    printf '#include <algorithm>\n#include <map>\n#include <string>\n#include <vector>\n'
    for ((i = 0; i < per; i++)); do
      printf 'int fn%d_%d(std::vector<int>& v) { std::sort(v.begin(), v.end(), [](int a, int b) { return a %% %d < b %% %d; }); std::map<int, std::string> m; m[%d] = "x"; return v.empty() ? 0 : v[0] + (int)m.size(); }\n' \
        "$f" "$i" $((i + 2)) $((i + 2)) "$i"
    done
    printf 'int file%d(std::vector<int>& v) { int s = 0;\n' "$f"
    for ((i = 0; i < per; i++)); do printf 's += fn%d_%d(v);\n' "$f" "$i"; done
    printf 'return s; }\n'
  } > "$dir/f$f.cpp"
done
{
  printf '#include <vector>\n'
  for ((f = 0; f < files; f++)); do printf 'int file%d(std::vector<int>&);\n' "$f"; done
  printf 'int main() { std::vector<int> v{3, 1, 2}; int s = 0;\n'
  for ((f = 0; f < files; f++)); do printf 's += file%d(v);\n' "$f"; done
  printf 'return s & 1; }\n'
} > "$dir/main.cpp"
( cd "$dir" && ls ./*.cpp | xargs -P "${JOBS:-6}" -I{} g++ -std=c++17 -g -O0 -fno-pie -c {} -o {}.o )
g++ -no-pie "$dir"/*.o -o "$out"
ls -la "$out"
