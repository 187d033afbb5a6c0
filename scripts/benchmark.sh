#!/usr/bin/env bash
# Measures what a very long program list costs:
#  1. load + convert + save in memory (Google Benchmark) for 10, 1,000 and
#     100,000 entries, and the same with the read-back check every save
#     passes: bytes and entries per second; once as a fresh process meets
#     memory, once with freed memory kept for the next round (warm), so that
#     the cost per entry shows apart from the first touch of new pages;
#  2. the whole Linux program converting a 100,000-entry 0.12 file (answers
#     piped in), timed in rounds side by side with its durable disk work done
#     alone (bench/durable_io_floor: read; write and flush a copy and a
#     temporary file, drop their cached pages and read both back from the
#     disk as the program does; rename the copy into place, flush the folder,
#     rename the temporary file over its target, flush the folder), with
#     large buffers that cost little to touch, as the program's, and with
#     plain ones (--plain-buffers, the floor as it was first measured), with
#     the same disk work around the least conversion any program could do
#     (durable_io_floor --least-conversion), and with `cp` of the same file:
#     each round runs each of them once, in turn, each after a fresh copy of
#     the file and a sync; then its page faults and peak memory, from which
#     the 32-bit Windows build's need for a 200 MB file is worked out, and
#     its instructions an entry (callgrind, 20,000 entries);
#  3. under Wine, when the 32-bit Windows build exists (build/win32): the
#     platform's private-profile functions called one by one on a 1,000-entry
#     file, against our INI layer.
# Then prints the ratios next to their targets.
#   scripts/benchmark.sh            (BENCH_ROUNDS=n sets the rounds, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

entries=100000
rounds="${BENCH_ROUNDS:-10}"
scratch=build/bench/scratch

for tool in /usr/bin/time valgrind; do
    command -v "$tool" >/dev/null || { echo "benchmark.sh: $tool is missing (scripts/setup.sh checks)" >&2; exit 1; }
done

cmake --preset bench >/dev/null
cmake --build --preset bench
rm -rf "$scratch"
mkdir -p "$scratch/run"

echo "== Load + convert + save in memory"
build/bench/bench/conversion_benchmark --benchmark_out="$scratch/conversion.json" --benchmark_out_format=json
echo "== The same, freed memory kept by malloc for the next round"
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295 \
    build/bench/bench/conversion_benchmark --benchmark_out="$scratch/conversion-warm.json" --benchmark_out_format=json

# Nanoseconds per entry of one benchmark from a JSON report, e.g.
# ns_per_entry conversion LoadConvertSave/1000.
ns_per_entry() {
    awk -v name="\"$2\"," '
        $1 == "\"name\":" { inside = ($2 == name) }
        inside && $1 == "\"items_per_second\":" { sub(",", "", $2); printf "%.0f", 1e9 / $2; exit }' "$scratch/$1.json"
}

echo
echo "== The whole program on $entries entries, against its disk work alone and cp"
build/bench/bench/generate_old_layout_file "$entries" "$scratch/old.ini"
file_bytes=$(stat -c %s "$scratch/old.ini")
cp build/bench/drovik-ini-updater "$scratch/run/"
printf 'ok\n\n' >"$scratch/answers"
(
    cd "$scratch/run"
    # One checked run first: the file must really be converted.
    cp ../old.ini Drovik.ini
    ./drovik-ini-updater <../answers >../first-run.txt
    grep -q "Update complete!" ../first-run.txt || { cat ../first-run.txt; echo "benchmark.sh: the conversion failed" >&2; exit 1; }
    grep -q '^\[Program99999\]' Drovik.ini || { echo "benchmark.sh: the last entry was not moved" >&2; exit 1; }

    # Milliseconds that a command takes, after `prepare` and a sync.
    timed() {
        local prepare="$1" start end
        shift
        eval "$prepare"
        sync
        start=$(date +%s%N)
        "$@" >/dev/null || { echo "benchmark.sh: $* failed" >&2; exit 1; }
        end=$(date +%s%N)
        awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e6 }'
    }
    floor=../../bench/durable_io_floor
    printf '%-6s %10s %10s %14s %12s %8s\n' round "whole run" floor "plain floor" "least conv." cp
    for round in $(seq 1 "$rounds"); do
        run=$(timed 'cp ../old.ini Drovik.ini && rm -f Drovik.ini.v012' sh -c './drovik-ini-updater <../answers')
        # The floor replaces a target as large as the program's file, as
        # the program replaces Drovik.ini: freeing the old file's blocks is
        # part of the disk work.
        lean=$(timed 'rm -f backup.ini && cp ../old.ini target.ini' "$floor" ../old.ini .)
        plain=$(timed 'rm -f backup.ini && cp ../old.ini target.ini' "$floor" ../old.ini . --plain-buffers)
        least=$(timed 'rm -f backup.ini && cp ../old.ini target.ini' "$floor" ../old.ini . --least-conversion)
        copied=$(timed 'rm -f copy.ini' cp ../old.ini copy.ini)
        printf '%-6s %10s %10s %14s %12s %8s\n' "$round" "$run" "$lean" "$plain" "$least" "$copied" | tee -a ../rounds.txt
    done

    cp ../old.ini Drovik.ini
    rm -f Drovik.ini.v012
    /usr/bin/time -f '%M %R' -o ../peak-kib ./drovik-ini-updater <../answers >/dev/null
    # A small program of ours, for what any process holds.
    /usr/bin/time -f '%M' -o ../base-kib ../../bench/generate_old_layout_file 1 ../tiny.ini

    # Instructions an entry, on a file of 20,000 entries.
    ../../bench/generate_old_layout_file 20000 Drovik.ini
    rm -f Drovik.ini.v012
    valgrind --tool=callgrind --callgrind-out-file=../callgrind.out ./drovik-ini-updater <../answers >/dev/null 2>../callgrind.txt
)

# Median times in seconds over the rounds: whole run, floor, plain floor, least conversion, cp.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }'; }
means=()
for column in 2 3 4 5 6; do means+=("$(awk -v c=$column '{ print $c }' "$scratch/rounds.txt" | median)"); done
read -r peak_kib page_faults < <(tail -n1 "$scratch/peak-kib")
peak_bytes=$(( peak_kib * 1024 ))
instructions=$(awk '/Collected/ { print $4 }' "$scratch/callgrind.txt" | tr -d ,)
base_bytes=$(( $(tail -n1 "$scratch/base-kib") * 1024 ))
cold_1000=$(ns_per_entry conversion LoadConvertSave/1000)
cold_100000=$(ns_per_entry conversion LoadConvertSave/100000)
warm_1000=$(ns_per_entry conversion-warm LoadConvertSave/1000)
warm_100000=$(ns_per_entry conversion-warm LoadConvertSave/100000)
check_1000=$(ns_per_entry conversion-warm LoadConvertSaveCheck/1000)
check_100000=$(ns_per_entry conversion-warm LoadConvertSaveCheck/100000)

echo
echo "== Ratios ($entries entries, a file of $file_bytes bytes)"
awk -v updater="${means[0]}" -v floor="${means[1]}" -v plain="${means[2]}" -v least="${means[3]}" -v copy="${means[4]}" \
    -v faults="$page_faults" -v instructions="$instructions" -v peak="$peak_bytes" -v size="$file_bytes" \
    -v base="$base_bytes" -v cold_small="$cold_1000" -v cold_large="$cold_100000" -v warm_small="$warm_1000" \
    -v warm_large="$warm_100000" -v check_small="$check_1000" -v check_large="$check_100000" '
    function verdict(met) { return met ? "met" : "MISSED" }
    BEGIN {
        printf "medians of the rounds above:\n"
        printf "whole run (read-back check included): %.1f ms, its durable I/O alone: %.1f ms: %.2f x (target: within 2 x: %s)\n",
            updater * 1000, floor * 1000, updater / floor, verdict(updater <= 2 * floor)
        printf "  against the durable I/O with plain buffers (%.1f ms): %.2f x (target: under 1 x: %s)\n",
            plain * 1000, updater / plain, verdict(updater < plain)
        printf "  the least conversion with the same disk work: %.1f ms, %.2f x the durable I/O; the whole run is %.2f x it\n",
            least * 1000, least / floor, updater / least
        printf "whole run against cp (%.1f ms): %.1f x; durable I/O against cp: %.1f x\n",
            copy * 1000, updater / copy, floor / copy
        printf "page faults of the whole run: %d\n", faults
        printf "instructions an entry, 20,000 entries (callgrind): %.0f (target: under 6,000: %s)\n",
            instructions / 20000, verdict(instructions / 20000 < 6000)
        limit = 2 * size + 4 * 1048576
        printf "peak memory: %.1f MiB, %.2f x the file size (target: under 2 x the file size + 4 MiB = %.1f MiB: %s)\n",
            peak / 1048576, peak / size, limit / 1048576, verdict(peak < limit)
        printf "cost per entry, 1,000 -> 100,000 entries, warm memory: %d -> %d ns: %.2f x (target: flat, within 1.3 x: %s)\n",
            warm_small, warm_large, warm_large / warm_small, verdict(warm_large <= 1.3 * warm_small)
        printf "  with the read-back check: %d -> %d ns: %.2f x (%s)\n",
            check_small, check_large, check_large / check_small, verdict(check_large <= 1.3 * check_small)
        printf "  as a fresh process meets memory, every page touched first: %d -> %d ns: %.2f x (%s)\n",
            cold_small, cold_large, cold_large / cold_small, verdict(cold_large <= 1.3 * cold_small)
        # The 32-bit Windows build holds the same records (32-bit offsets),
        # so its peak grows with the file as this one does.
        per_byte = (peak - base) / size
        need = 200 * 1048576 * per_byte + base
        printf "32-bit Windows, a 200 MiB file: about %.0f MiB of its 2,048 MiB address space (%.2f bytes a byte of file): %s\n",
            need / 1048576, per_byte, verdict(need < 2048 * 1048576)
        printf "  the largest file that fits, if the space were free of other things: about %.0f MiB\n",
            (2048 * 1048576 - base) / per_byte / 1048576
    }'

echo
echo "== Under Wine: the platform's profile functions one by one, against our INI layer"
if [[ ! -d build/win32 ]]; then
    echo "skipped: no 32-bit Windows build at build/win32 (cmake --preset win32 && cmake --build --preset win32)"
    exit 0
fi
if ! command -v wine >/dev/null; then
    echo "skipped: wine is not installed (scripts/setup.sh windows)"
    exit 0
fi
# A build of its own, so that the Windows build's settings stay as they are.
# Where this system runs no 32-bit programs, and so no 32-bit Wine, the same
# code is built for x86-64 and run by 64-bit Wine.
if wine --version >/dev/null 2>&1; then
    preset=win32 bench_build=build/win32-bench loader=wine
else
    echo "(this system runs no 32-bit Wine: the x86-64 build runs under 64-bit Wine)"
    preset=win64-tests bench_build=build/win32-bench/x64 loader=/usr/lib/wine/wine64
fi
cmake --preset "$preset" -B "$bench_build" -DDROVIK_BUILD_BENCHMARKS=ON -DDROVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$bench_build" --target profile_calls_benchmark -j 2
mkdir -p "$scratch/wine"
benchmark_exe="$PWD/$bench_build/bench/profile_calls_benchmark.exe"
wine_run="$PWD/tests/windows/wine_run.sh"
prefix="$PWD/build/win32-bench/wineprefix-$(basename "$loader")"
(
    cd "$scratch/wine"
    timeout 900 "$wine_run" "$prefix" "$loader" "$benchmark_exe" 1000
)
