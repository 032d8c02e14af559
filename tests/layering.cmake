# The folders of the extractor and of kestro-sfx include only themselves and the folders below
# them, and no modules include each other in a loop.
add_test(NAME layering COMMAND sh ${CMAKE_SOURCE_DIR}/tests/layering.sh ${CMAKE_SOURCE_DIR})
