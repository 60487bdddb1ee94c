# The receiver simulator: the library that plays the receiver on an open
# line (naviko also runs it on an internal pseudo-terminal), and the program
# naviko-sim around it.
add_library(naviko_receiver_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/receiver_sim.cpp)
target_include_directories(naviko_receiver_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# naviko_record_writer comes from sample_walk.cmake; the name is resolved
# when the build is generated, whichever list is read first.
target_link_libraries(naviko_receiver_sim PUBLIC naviko_record_writer)

add_executable(naviko-sim ${CMAKE_CURRENT_LIST_DIR}/naviko_sim_main.cpp)
target_link_libraries(naviko-sim PRIVATE naviko_receiver_sim)
set_target_properties(naviko-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
