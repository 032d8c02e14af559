# The translators' check and the language packs of tools/resgen.py (Python's unittest).
add_test(NAME resgen COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/stub/resources/resgen_test.py)
