#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-fuzz and runs each for SECONDS (default 60), starting
# from a copy of its committed seed corpus. Prints the executions and the result of each;
# a crash leaves its input in build-fuzz/findings/<target>/ and makes the script fail.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#   targets: extract thorough urlrules address listfile scramble response picturefacts
#            namepattern archive fullsize avif
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(extract thorough urlrules address listfile scramble response picturefacts namepattern archive fullsize avif)
build=${KRALLIX_FUZZ_BUILD_DIR:-build-fuzz}
command -v clang++ >/dev/null || { echo "clang++ is needed: apt-get install clang" >&2; exit 2; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRALLIX_FUZZ=ON \
    -DKRALLIX_BUILD_BENCH=OFF -DKRALLIX_BUILD_TOOLS=OFF "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$corpus" "$findings"
    cp -n tests/fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
    log="$build/fuzz-$t.log"
    set +e
    "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$rc" -eq 0 ]; then
        echo "fuzz_$t: ${runs:-?} executions in ${seconds} s, no finding (corpus: $(ls "$corpus" | wc -l) inputs)"
    else
        echo "fuzz_$t: FINDING after ${runs:-?} executions (exit $rc); see $log and $findings/"
        grep -m5 -E "ERROR|runtime error|SUMMARY" "$log" || true
        failed=1
    fi
done
exit "$failed"
