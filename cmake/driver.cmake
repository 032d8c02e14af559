# The Wine scenario driver (a 64-bit Windows console program that runs natively under wine64)
# and its own 32-bit probe program, built straight with the MinGW compilers: they use the C++
# library and the normal runtime, unlike the freestanding stubs.
find_program(KESTRO_MINGW_X64_CXX x86_64-w64-mingw32-g++)
find_program(KESTRO_MINGW_I686_CXX i686-w64-mingw32-g++)
if(NOT KESTRO_MINGW_X64_CXX OR NOT KESTRO_MINGW_I686_CXX)
  return()
endif()

set(KESTRO_WINE_DRIVER ${CMAKE_BINARY_DIR}/wine/kestro-wine-driver.exe)
set(KESTRO_WINE_PROBE ${CMAKE_BINARY_DIR}/wine/kestro-wine-probe.exe)
add_custom_command(
  OUTPUT ${KESTRO_WINE_DRIVER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_X64_CXX} -std=c++20 -O2 -Wall -Wextra -static
          -o ${KESTRO_WINE_DRIVER} ${CMAKE_SOURCE_DIR}/tests/wine/driver.cpp -lshell32 -lgdi32
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/driver.cpp
  COMMENT "Building the Wine scenario driver (MinGW x86_64)")
add_custom_command(
  OUTPUT ${KESTRO_WINE_PROBE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_I686_CXX} -O2 -Wall -mwindows -static
          -o ${KESTRO_WINE_PROBE} ${CMAKE_SOURCE_DIR}/tests/wine/probe.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/probe.cpp
  COMMENT "Building the driver's probe program (MinGW i686)")
set(KESTRO_WINE_RECORDER ${CMAKE_BINARY_DIR}/wine/kestro-wine-recorder.exe)
add_custom_command(
  OUTPUT ${KESTRO_WINE_RECORDER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_X64_CXX} -O2 -Wall -mwindows -static
          -o ${KESTRO_WINE_RECORDER} ${CMAKE_SOURCE_DIR}/tests/wine/recorder.cpp -lshell32
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/recorder.cpp
  COMMENT "Building the recorder that stands in for started programs (MinGW x86_64)")
# The disk changer of the disk-set scenarios, beside the driver, which runs it at a prompt.
set(KESTRO_WINE_SWAP_DISK ${CMAKE_BINARY_DIR}/wine/kestro-wine-swap-disk.exe)
add_custom_command(
  OUTPUT ${KESTRO_WINE_SWAP_DISK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_X64_CXX} -std=c++20 -O2 -Wall -Wextra -static -municode
          -o ${KESTRO_WINE_SWAP_DISK} ${CMAKE_SOURCE_DIR}/tests/wine/swap_disk.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/swap_disk.cpp
  COMMENT "Building the disk changer of the Wine scenarios (MinGW x86_64)")
# Beside the driver, found there by the runner: a DLL that must never be loaded (planted next
# to a self-extractor under system libraries' names) and a reader of version details.
set(KESTRO_WINE_PLANTED ${CMAKE_BINARY_DIR}/wine/kestro-wine-planted.dll)
set(KESTRO_WINE_VERINFO ${CMAKE_BINARY_DIR}/wine/kestro-wine-verinfo.exe)
add_custom_command(
  OUTPUT ${KESTRO_WINE_PLANTED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_I686_CXX} -O2 -Wall -shared -static
          -o ${KESTRO_WINE_PLANTED} ${CMAKE_SOURCE_DIR}/tests/wine/planted_dll.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/planted_dll.cpp
  COMMENT "Building the planted DLL of the Wine tests (MinGW i686)")
add_custom_command(
  OUTPUT ${KESTRO_WINE_VERINFO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wine
  COMMAND ${KESTRO_MINGW_X64_CXX} -std=c++20 -O2 -Wall -Wextra -static -municode
          -o ${KESTRO_WINE_VERINFO} ${CMAKE_SOURCE_DIR}/tests/wine/version_reader.cpp -lversion
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/version_reader.cpp
  COMMENT "Building the version details reader of the Wine tests (MinGW x86_64)")
add_custom_target(kestro_wine_driver ALL DEPENDS ${KESTRO_WINE_DRIVER} ${KESTRO_WINE_PROBE}
                  ${KESTRO_WINE_RECORDER} ${KESTRO_WINE_SWAP_DISK} ${KESTRO_WINE_PLANTED}
                  ${KESTRO_WINE_VERINFO})
