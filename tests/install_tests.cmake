# The tool installed into a temporary prefix and as a Debian package, then used from there.
function(kestro_add_install_tests)
  if(NOT TARGET kestro_stub_i686)
    return()
  endif()
  foreach(mode prefix deb)
    add_test(NAME install_${mode}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${mode})
    set_tests_properties(install_${mode} PROPERTIES LABELS install TIMEOUT 300
                         RESOURCE_LOCK kestro_install)
  endforeach()
endfunction()
cmake_language(DEFER CALL kestro_add_install_tests)
