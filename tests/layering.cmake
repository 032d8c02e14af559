# The folders of the extractor and of kestro-sfx include only themselves and the folders below
# them.
add_test(NAME layering COMMAND sh ${CMAKE_SOURCE_DIR}/tests/layering.sh ${CMAKE_SOURCE_DIR})
