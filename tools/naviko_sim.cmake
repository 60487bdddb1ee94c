# The receiver simulator: the library that plays the receiver on an open
# line (naviko also runs it on an internal pseudo-terminal), and the program
# naviko-sim around it. The bridge from other receivers (NMEA 0183, gpsd)
# is part of it; gpsd's JSON is read with nlohmann/json.
find_package(nlohmann_json 3 REQUIRED)
add_library(naviko_receiver_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/receiver_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmea_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmea_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmea_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpsd_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpsd_source.cpp
)
target_include_directories(naviko_receiver_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# naviko_record_writer comes from sample_walk.cmake; the name is resolved
# when the build is generated, whichever list is read first.
target_link_libraries(naviko_receiver_sim PUBLIC naviko_record_writer PRIVATE nlohmann_json::nlohmann_json)

add_executable(naviko-sim ${CMAKE_CURRENT_LIST_DIR}/naviko_sim_main.cpp)
target_link_libraries(naviko-sim PRIVATE naviko_receiver_sim)
set_target_properties(naviko-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The bridge's latency and decoding (Google Benchmark), beside the other
# benchmarks of the top list.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(naviko_bridge_bench ${CMAKE_SOURCE_DIR}/bench/bridge_bench.cpp)
  target_link_libraries(naviko_bridge_bench PRIVATE naviko_receiver_sim benchmark::benchmark)
  set_target_properties(naviko_bridge_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
