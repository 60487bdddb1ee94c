# The track and map tools: naviko-export (record files to GPX, KML, CSV),
# naviko-import (GPX to a record file) and naviko-mkmap (a map and its map
# info file from GSHHG's coastlines through GMT). They read record and map
# info files with the program's own code, on the emulated machine.
find_package(EXPAT REQUIRED)

# The 640 x 200 one-bit picture and its PCX file (also the sample map's).
add_library(naviko_one_bit_image STATIC ${CMAKE_CURRENT_LIST_DIR}/one_bit_image.cpp)
target_include_directories(naviko_one_bit_image PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(naviko_one_bit_image PUBLIC naviko_platform)

add_library(naviko_track_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/record_track.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_maker.cpp
)
target_include_directories(naviko_track_tools PUBLIC ${CMAKE_SOURCE_DIR})
# naviko_record_writer comes from sample_walk.cmake.
target_link_libraries(naviko_track_tools PUBLIC naviko_program naviko_record_writer naviko_one_bit_image EXPAT::EXPAT)

foreach(tool export import mkmap)
  add_executable(naviko-${tool} ${CMAKE_CURRENT_LIST_DIR}/naviko_${tool}_main.cpp)
  target_link_libraries(naviko-${tool} PRIVATE naviko_track_tools)
  set_target_properties(naviko-${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
