# Windows build: the freestanding extractor stub (kestro-stub.exe or kestro-stub-x64.exe, named by
# the toolchain file). No C or C++ runtime: the entry point is ours, the few helpers the compiler
# may call come from platform/win/, everything else from the system DLLs.
if(NOT KESTRO_STUB_NAME)
  set(KESTRO_STUB_NAME kestro-stub)
endif()

file(GLOB WIN_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/win/*.cpp)

# The Windows resources (manifest, version details, default icon), in .rsrc: the linker puts
# that section last, where the builder can replace it with the publisher's details.
enable_language(RC)
add_custom_command(
  OUTPUT ${GEN_DIR}/kestro.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make_icon.py ${GEN_DIR}/kestro.ico
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icon.py
  COMMENT "Drawing the default icon")
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/stub.rc PROPERTIES
  OBJECT_DEPENDS "${GEN_DIR}/kestro.ico;${CMAKE_SOURCE_DIR}/resources/stub.manifest")

# The resource area must open the data section, so its object goes first on the link line.
add_executable(${KESTRO_STUB_NAME} WIN32 ${GEN_DIR}/resource_area.cpp ${PART_SOURCES}
               ${WIN_PLATFORM_SOURCES} ${CMAKE_SOURCE_DIR}/resources/stub.rc)
target_include_directories(${KESTRO_STUB_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${GEN_DIR})
# The version details for resources/stub.rc, as a header: windres hands -D values to the
# preprocessor through a shell, which would strip the quotes of a text.
file(CONFIGURE OUTPUT ${GEN_DIR}/stub_version.h CONTENT
"#define KESTRO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define KESTRO_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define KESTRO_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define KESTRO_VERSION_TEXT \"${PROJECT_VERSION}\"
#define KESTRO_STUB_FILE_NAME \"${KESTRO_STUB_NAME}.exe\"
")

# The byte routines must not be turned back into calls to themselves.
set_source_files_properties(${WIN_PLATFORM_SOURCES} PROPERTIES COMPILE_OPTIONS
                            "-fno-tree-loop-distribute-patterns")

target_compile_options(${KESTRO_STUB_NAME} PRIVATE
  -Os -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics
  # Functions get sections of their own for --gc-sections; data does not: the compiler would
  # put zero-filled data into .data$name with file contents instead of .bss, and the linker
  # sorts .data$name by name, which would move the resource area from the front.
  -ffunction-sections
  # Data at the alignment its type needs, not padded to 32 bytes for vector loads the stub
  # does not make: the read-only data then fits one file page less.
  -malign-data=abi
  -Wall -Wno-unused-parameter -Wframe-larger-than=4000)
# The 64-bit stub has no size ceiling: there the decoder and the CRC, where the time of a run
# goes, are built for speed.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/crc32.cpp PROPERTIES COMPILE_OPTIONS -O2)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/inflate/inflate.cpp PROPERTIES COMPILE_OPTIONS
                              "-O2;${KESTRO_DECODER_ALIGN}")
endif()
# Windows keeps the 32-bit stack 4-byte aligned only and no stub code needs more, so the
# stub does not keep 16 bytes of alignment at each call.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(${KESTRO_STUB_NAME} PRIVATE -mpreferred-stack-boundary=2)
endif()

# i686 decorates C names with a leading underscore; x86_64 does not.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KESTRO_ENTRY _stub_entry)
else()
  set(KESTRO_ENTRY stub_entry)
endif()

# No default libraries from the platform module: exactly the five system DLLs and libgcc
# (64-bit division helpers and the stack probe, which need nothing else).
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_C_STANDARD_LIBRARIES "")
target_link_options(${KESTRO_STUB_NAME} PRIVATE
  -nostdlib -s
  -Wl,--subsystem,windows
  -Wl,-e,${KESTRO_ENTRY}
  -Wl,--gc-sections
  # A fixed image base without a relocation section: the file keeps the section layout
  # .text .rdata .data (+ .bss .idata) that the builder extends with its own last section.
  -Wl,--disable-dynamicbase -Wl,--disable-reloc-section)
target_link_libraries(${KESTRO_STUB_NAME} PRIVATE kernel32 user32 gdi32 shell32 advapi32 gcc)
