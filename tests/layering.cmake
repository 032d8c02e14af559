# The extractor's folders include only themselves and the folders below them.
add_test(NAME layering COMMAND sh ${CMAKE_SOURCE_DIR}/tests/layering.sh ${CMAKE_SOURCE_DIR})
