#!/usr/bin/env bash
# Builds nvrmsnt64n.dll and the example instrumented program, runs the
# program three times under Wine, and shows the data file its counts reach.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
nvr_need_packages

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j "$(nvr_jobs)" --target nvrmsnt64n example
nvr_start_wine

run_dir=build/example-run
rm -rf "$run_dir" && mkdir -p "$run_dir"
cp build/windows/bin/nvrmsnt64n.dll build/windows/bin/example.exe "$run_dir"
cd "$run_dir"
for run in 1 2 3; do
    wine example.exe </dev/null
    echo "after run $run: example.dat is $(wc -c <example.dat) bytes"
done

# Reads the data file's records: the 48-byte header, then per record a
# 40-byte header, the name and the seven arrays of 32-bit counters.
u32() { od -An -t u4 -j "$1" -N 4 example.dat | tr -d ' '; }
cells() { od -An -t u4 -j "$1" -N "$((4 * $2))" example.dat | xargs; }
text() { dd if=example.dat bs=1 skip="$1" count="$2" 2>/dev/null; }
echo
echo "example.dat in $PWD holds $(u32 44) module records:"
pos=48
for ((m = 0; m < $(u32 44); m++)); do
    n=$(u32 $((pos + 4)))
    name=$(text $((pos + 40)) "$n")
    a=$(u32 $((pos + 20))) b=$(u32 $((pos + 24))) c=$(u32 $((pos + 28)))
    e=$(u32 $((pos + 32))) s=$(u32 $((pos + 36)))
    echo "  $name: stamp $(u32 $((pos + 8))), reset_count $(u32 $((pos + 12))), merge_count $(u32 $((pos + 16)))"
    at=$((pos + 40 + n))
    for array in "a_counters $a" "b_counters $b" "true_counters $c" "false_counters $c" \
                 "e_counters $e" "sum_values $s" "max_values $s"; do
        set -- $array
        if [ "$2" -gt 0 ]; then echo "    $1: $(cells "$at" "$2")"; fi
        at=$((at + 4 * $2))
    done
    pos=$at
done
echo "  end marker: $(text "$pos" 14)"
