#!/usr/bin/env bash
# Installs what a Debian 12 machine needs to build and test keel. Idempotent: on a machine
# that already has everything it only asks dpkg and exits. Needs root or sudo when something
# is missing.
#
#   tools/setup.sh            required tools and libraries, then the benchmark peers
#   KEEL_SETUP_PEERS=0 ...    skip the benchmark peers
#   KEEL_SETUP_FUZZ=1 ...     also what the fuzz targets need (clang 14, libFuzzer)
set -euo pipefail

# Needed to build the library and run its tests.
required=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev python3)
# The fuzz targets (tools/fuzz, the fuzz preset) also need clang 14 and its libFuzzer runtime.
if [[ "${KEEL_SETUP_FUZZ:-0}" != 0 ]]; then
  required+=(clang-14 libclang-rt-14-dev)
fi
# Libraries that benchmarks and some tests compare keel against. The build works without them.
peers=(libfmt-dev libdouble-conversion-dev libfast-float-dev libabsl-dev libboost-dev libutfcpp-dev
       libsimdjson-dev libhighwayhash-dev libhwy-dev
       libconcurrentqueue-dev libtbb-dev)
# The network tests: a network namespace of their own (ip) and a real HTTP client (curl).
peers+=(iproute2 curl)
# Backtraces: the symbolizers the resolver is tested against, and its benchmark peer.
peers+=(llvm-14 clang-14 binutils libboost-stacktrace-dev)
# Mach-O test files: the linker of the Mach-O toolchain (dsymutil, lipo and ar are in llvm-14).
peers+=(lld-14)
# Compressed debugging sections: the system zlib and zstd, used by the library when present.
peers+=(zlib1g-dev libzstd-dev)
# The faster whole-buffer inflater of zlib streams, used instead of zlib when present.
peers+=(libdeflate-dev)
# Debugging-information layouts the resolver reads: dwz's supplementary files.
peers+=(dwz)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing_of() {
  local p
  for p in "$@"; do installed "$p" || printf '%s\n' "$p"; done
}

mapfile -t need < <(missing_of "${required[@]}")
want=()
if [[ "${KEEL_SETUP_PEERS:-1}" != 0 ]]; then
  mapfile -t want < <(missing_of "${peers[@]}")
fi
if ((${#need[@]} == 0 && ${#want[@]} == 0)); then
  exit 0
fi

if ! command -v apt-get >/dev/null; then
  echo "setup: missing packages (${need[*]} ${want[*]}) and no apt-get to install them" >&2
  exit 1
fi
as_root=()
if [[ "$(id -u)" != 0 ]]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo -n)
  else
    echo "setup: need root or sudo to install: ${need[*]} ${want[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# Another set-up run may hold the dpkg lock: wait for it rather than fail.
apt() { "${as_root[@]}" apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=900 "$@" </dev/null; }

echo "setup: installing ${need[*]} ${want[*]}" >&2
apt update >/dev/null
if ((${#need[@]})); then
  apt install "${need[@]}"
fi
if ((${#want[@]})); then
  # A peer that cannot be installed is reported, never fatal.
  if ! apt install "${want[@]}"; then
    for p in "${want[@]}"; do
      apt install "$p" || echo "setup: optional package $p not installed" >&2
    done
  fi
fi
