# Whole-program scenarios under Wine: the self-extractor built by kestro-sfx, run by the
# scenario driver in one shared Wine session (one prefix, one display, one warm wineserver),
# one scenario at a time. Set up at the end of the directory, once the stub targets exist.
include(${CMAKE_SOURCE_DIR}/cmake/driver.cmake)

function(kestro_add_wine_scenarios)
  if(NOT TARGET kestro_wine_driver OR NOT TARGET kestro_stub_i686 OR NOT EXISTS /usr/lib/wine/wine64)
    message(STATUS "Wine scenarios left out (needs the MinGW stubs, the driver and wine64)")
    return()
  endif()
  set(session ${CMAKE_BINARY_DIR}/wine)
  set(runner ${CMAKE_SOURCE_DIR}/tests/wine/run_scenario.py)
  set(common --sfx $<TARGET_FILE:kestro-sfx> --stub ${KESTRO_STUB_I686}
             --stub-x64 ${KESTRO_STUB_X64} --driver ${KESTRO_WINE_DRIVER}
             --probe ${KESTRO_WINE_PROBE} --recorder ${KESTRO_WINE_RECORDER} --session ${session} --work ${session}/work)

  add_test(NAME wine_session_start
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh start ${session})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session
                       RESOURCE_LOCK wine TIMEOUT 300 LABELS wine)
  add_test(NAME wine_session_stop
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh stop ${session})
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session
                       RESOURCE_LOCK wine TIMEOUT 60 LABELS wine)

  execute_process(COMMAND ${Python3_EXECUTABLE} ${runner} --list
                  OUTPUT_VARIABLE names OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run_scenario.py --list failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${runner})
  foreach(name ${names})
    add_test(NAME wine_${name} COMMAND ${Python3_EXECUTABLE} ${runner} ${common} ${name})
    # A run that writes gigabytes takes longer, the emulated 32-bit one most.
    # 70,000 files take about 80 s of the emulated stub and as long again to make and check.
    set(timeout 120)
    if(name MATCHES "^zip64_five_gib")
      set(timeout 660)
    elseif(name STREQUAL "zip64_seventy_thousand_entries")
      set(timeout 420)
    endif()
    set_tests_properties(wine_${name} PROPERTIES FIXTURES_REQUIRED wine_session
                         RESOURCE_LOCK wine TIMEOUT ${timeout} LABELS wine
                         SKIP_RETURN_CODE 77)
  endforeach()
endfunction()

cmake_language(DEFER CALL kestro_add_wine_scenarios)
