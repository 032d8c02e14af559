# Host build: the shared code as a library, the kestro-sfx tool, tests, benchmarks, fuzz targets,
# and (through the MinGW cross compilers) the two stubs.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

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
target_link_libraries(kestro_parts PUBLIC OpenSSL::Crypto)
set_source_files_properties(${CMAKE_SOURCE_DIR}/inflate/inflate.cpp PROPERTIES COMPILE_OPTIONS
    "$<$<CXX_COMPILER_ID:GNU>:${KESTRO_DECODER_ALIGN}>")
if(KESTRO_FUZZ)
  target_compile_options(kestro_parts PUBLIC -fsanitize=fuzzer-no-link)
endif()

# The tool's front (main, cli, progress) and its three folders: zip/ the model both sides share,
# build/ the builder, read/ the reading commands.
file(GLOB SFX_SOURCES CONFIGURE_DEPENDS tools/sfx/*.cpp tools/sfx/zip/*.cpp tools/sfx/build/*.cpp
     tools/sfx/read/*.cpp)
list(FILTER SFX_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(kestro_sfx_lib STATIC ${SFX_SOURCES} ${GEN_DIR}/language_packs.cpp)
find_library(LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
target_link_libraries(kestro_sfx_lib PUBLIC kestro_parts ZLIB::ZLIB ${LIBDEFLATE_LIBRARY})
add_executable(kestro-sfx tools/sfx/main.cpp)
target_link_libraries(kestro-sfx PRIVATE kestro_sfx_lib)

# Installed: the tool in bin/, the stubs in share/kestro/ (stubs.cmake), the manual page.
# The tool looks for its default stub beside itself as the build tree has it, then in the
# share folder of its own prefix.
include(GNUInstallDirs)
target_compile_definitions(kestro_sfx_lib PRIVATE KESTRO_VERSION="${PROJECT_VERSION}"
                           KESTRO_DATADIR="${CMAKE_INSTALL_DATADIR}/kestro")
target_compile_definitions(kestro-sfx PRIVATE KESTRO_VERSION="${PROJECT_VERSION}")
install(TARGETS kestro-sfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/kestro-sfx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: the tool with both stubs, for Debian 12 and its derivatives.
set(CPACK_PACKAGE_NAME kestro-sfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestro maintainers <kestro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds and reads Kestro self-extracting ZIP archives for Windows")
set(CPACK_PACKAGE_DESCRIPTION "kestro-sfx packs files into a self-extracting archive for 32-bit Windows
and lists, tests and extracts such archives (and plain ZIP files) with the
extractor's own engine. The Windows stubs come with it.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), zlib1g (>= 1:1.2.0), libssl3 (>= 3.0.0), libdeflate0 (>= 1.14)")
include(CPack)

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
# One GoogleTest program from every *_test.cpp below tests/, laid out as the code they test
# (tests/stub/ by the extractor's folders, tests/tool/ for kestro-sfx); tests/wine/ holds Windows
# programs, named otherwise. The fixtures they share sit in tests/ itself.
file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS tests/*_test.cpp)
add_executable(kestro_tests ${TEST_SOURCES})
target_include_directories(kestro_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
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
