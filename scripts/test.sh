#!/usr/bin/env bash
# Builds the library natively (with sanitizers) and as the Windows DLL, and
# runs the whole test suite on both: natively, and through Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
nvr_need_packages

jobs=$(nvr_jobs)
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON >/dev/null
cmake --build build/native -j "$jobs"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j "$jobs"

status=0
echo "== native tests (shared object, sanitizers)"
(cd build/native && ctest -j "$jobs" --output-on-failure) || status=1

echo "== Windows tests (DLL under Wine)"
nvr_start_wine
(cd build/windows && ctest -j "$jobs" --output-on-failure) || status=1

if [ $status -eq 0 ]; then echo "all tests passed on both builds"; fi
exit $status
