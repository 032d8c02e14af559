#!/bin/sh
# Fuzzing inside the test suite (tests/fuzz.cmake registers the tests):
#   ctest_fuzz.sh build <source dir> <build dir>         builds the libFuzzer targets with clang
#   ctest_fuzz.sh run <build dir> <target> <seconds>     runs one for a bounded time
# Exit code 77 means skipped: there is no clang with libFuzzer on this machine. The fuzzers
# report a crash, a timeout or running out of memory with exit code 1.
set -eu
SKIP=77

have_libfuzzer() {
    command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
        | clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$1/libfuzzer-probe" - >/dev/null 2>&1
}

case "$1" in
build)
    src=$2 dir=$3
    mkdir -p "$dir"
    if ! have_libfuzzer "$dir"; then
        echo "clang with libFuzzer not found: fuzzing skipped"
        exit $SKIP
    fi
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_FUZZ=ON \
        -DKESTRO_BUILD_STUBS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$dir" --target fuzz_inflate fuzz_walker fuzz_zipnorm -j 2
    ;;
run)
    dir=$2 target=$3 seconds=$4
    if [ ! -x "$dir/$target" ]; then
        if ! have_libfuzzer "$dir"; then
            echo "clang with libFuzzer not found: fuzzing skipped"
            exit $SKIP
        fi
        echo "$dir/$target is missing: the fuzz build failed"
        exit 1
    fi
    corpus="$dir/corpus-$target"
    rm -rf "$corpus"
    # The target writes its seed corpus into the corpus folder before fuzzing starts.
    KESTRO_WRITE_SEEDS="$corpus" "$dir/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 \
        -artifact_prefix="$dir/$target-" "$corpus"
    ;;
*)
    echo "usage: $0 build <source dir> <build dir> | run <build dir> <target> <seconds>" >&2
    exit 2
    ;;
esac
