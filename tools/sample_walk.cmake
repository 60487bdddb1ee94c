# The record line writer (shared with the receiver simulator) and the
# generator of the sample walk record file (samples/tokyo-walk.rec).
add_library(naviko_record_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/record_writer.cpp)
target_include_directories(naviko_record_writer PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(naviko-make-sample-walk ${CMAKE_CURRENT_LIST_DIR}/make_sample_walk.cpp)
target_link_libraries(naviko-make-sample-walk PRIVATE naviko_record_writer)
set_target_properties(naviko-make-sample-walk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
