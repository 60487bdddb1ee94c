# The sample map generator (samples/tokyo.pcx and samples/tokyo.ini).
add_executable(naviko-make-sample-map ${CMAKE_CURRENT_LIST_DIR}/make_sample_map.cpp)
# naviko_one_bit_image comes from track_tools.cmake.
target_link_libraries(naviko-make-sample-map PRIVATE naviko_program naviko_one_bit_image)
set_target_properties(naviko-make-sample-map PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
