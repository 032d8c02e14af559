# Short fuzzing runs in the test suite. The libFuzzer targets (fuzz/) are built with clang, ASan
# and UBSan in a build directory of their own, then each runs for a bounded time on a seed
# corpus that it writes itself; a run passes only when the fuzzer finds no crash. Without clang
# and libFuzzer the tests are reported as skipped. Leave them out with `ctest -LE fuzz`.
set(KESTRO_FUZZ_SECONDS 20 CACHE STRING "How long each fuzzer runs in the test suite")
set(fuzz_script ${CMAKE_SOURCE_DIR}/fuzz/ctest_fuzz.sh)
set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-ctest)

add_test(NAME fuzz_build COMMAND sh ${fuzz_script} build ${CMAKE_SOURCE_DIR} ${fuzz_dir})
set_tests_properties(fuzz_build PROPERTIES
  FIXTURES_SETUP kestro_fuzz_build SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS fuzz)

foreach(target fuzz_inflate fuzz_walker fuzz_zipnorm)
  add_test(NAME ${target} COMMAND sh ${fuzz_script} run ${fuzz_dir} ${target} ${KESTRO_FUZZ_SECONDS})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED kestro_fuzz_build SKIP_RETURN_CODE 77 LABELS fuzz
    TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()
