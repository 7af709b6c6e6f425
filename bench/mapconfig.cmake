# mapconfig-bench: load and save of a large mapping file against TinyXML's own parse and print.
add_executable(mapconfig-bench ${CMAKE_CURRENT_LIST_DIR}/MapConfigBench.cpp)
target_include_directories(mapconfig-bench PRIVATE ${VORN_INCLUDE_DIR})
target_link_libraries(mapconfig-bench PRIVATE VornMapConfigLink VornPlatform tinyxml)
