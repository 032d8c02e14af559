# Host build: the shared code as a library, the kestro-sfx tool, tests, benchmarks, fuzz targets,
# and (through the MinGW cross compilers) the two stubs.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)

option(KESTRO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(KESTRO_SANITIZE "Build everything with AddressSanitizer and UBSan" OFF)

if(KESTRO_SANITIZE OR KESTRO_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

file(GLOB HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/host/*.cpp)
add_library(kestro_parts STATIC ${HOST_PART_SOURCES} ${HOST_PLATFORM_SOURCES}
            ${GEN_DIR}/resource_area.cpp)
target_include_directories(kestro_parts PUBLIC ${CMAKE_SOURCE_DIR} ${GEN_DIR})
if(KESTRO_FUZZ)
  target_compile_options(kestro_parts PUBLIC -fsanitize=fuzzer-no-link)
endif()

file(GLOB SFX_SOURCES CONFIGURE_DEPENDS tools/sfx/*.cpp)
list(FILTER SFX_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(kestro_sfx_lib STATIC ${SFX_SOURCES})
target_link_libraries(kestro_sfx_lib PUBLIC kestro_parts ZLIB::ZLIB)
add_executable(kestro-sfx tools/sfx/main.cpp)
target_link_libraries(kestro-sfx PRIVATE kestro_sfx_lib)

if(KESTRO_FUZZ)
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS fuzz/*.cpp)
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE kestro_sfx_lib)
  endforeach()
  return()
endif()

enable_testing()
include(GoogleTest)
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
add_executable(kestro_tests ${TEST_SOURCES})
target_link_libraries(kestro_tests PRIVATE kestro_sfx_lib GTest::gtest GTest::gtest_main)
target_compile_definitions(kestro_tests PRIVATE
  KESTRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KESTRO_BINARY_DIR="${CMAKE_BINARY_DIR}"
  KESTRO_VERSION="${PROJECT_VERSION}")
gtest_discover_tests(kestro_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "KESTRO_SFX=$<TARGET_FILE:kestro-sfx>")

find_package(benchmark QUIET)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS bench/*.cpp)
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE kestro_sfx_lib)
endforeach()

file(GLOB CMAKE_TEST_SCRIPTS CONFIGURE_DEPENDS tests/*.cmake)
foreach(script ${CMAKE_TEST_SCRIPTS})
  include(${script})
endforeach()

# The two Windows stubs (and the whole-program tests that need them) come from the MinGW builds.
include(cmake/stubs.cmake OPTIONAL)
