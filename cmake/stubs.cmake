# The two Windows stubs, built from this same source tree by the MinGW cross compilers as
# sub-builds of the host build. Their paths reach the tests; kestro-sfx finds its default stub
# beside itself (stub-i686/ here, share/kestro/ when installed), never by this build's path.
include(ExternalProject)

find_program(KESTRO_MINGW_I686 i686-w64-mingw32-g++)
if(KESTRO_MINGW_I686)
  set(stubs_default ON)
else()
  set(stubs_default OFF)
endif()
option(KESTRO_BUILD_STUBS "Build kestro-stub.exe and kestro-stub-x64.exe with MinGW" ${stubs_default})
if(NOT KESTRO_BUILD_STUBS)
  return()
endif()

set(KESTRO_STUB_I686 ${CMAKE_BINARY_DIR}/stub-i686/kestro-stub.exe)
set(KESTRO_STUB_X64 ${CMAKE_BINARY_DIR}/stub-x64/kestro-stub-x64.exe)

foreach(arch i686 x64)
  if(arch STREQUAL "i686")
    set(stub_file ${KESTRO_STUB_I686})
  else()
    set(stub_file ${KESTRO_STUB_X64})
  endif()
  # BUILD_ALWAYS: the sub-build's own dependency scan decides what is stale after an edit.
  # The console pool keeps the two sub-builds from running side by side.
  ExternalProject_Add(kestro_stub_${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/stub-${arch}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${arch}.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 2
    BUILD_ALWAYS TRUE
    USES_TERMINAL_BUILD TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${stub_file})
endforeach()

install(FILES ${KESTRO_STUB_I686} ${KESTRO_STUB_X64} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestro)

if(TARGET kestro_tests)
  target_compile_definitions(kestro_tests PRIVATE KESTRO_STUB_I686="${KESTRO_STUB_I686}"
                             KESTRO_STUB_X64="${KESTRO_STUB_X64}")
endif()
# The tests inspect and run the stubs, so they come first.
if(TARGET kestro_tests)
  add_dependencies(kestro_tests kestro_stub_i686 kestro_stub_x64)
endif()
