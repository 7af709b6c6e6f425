# mapconfig-bench: load and save of a large mapping file against TinyXML's own parse and print.
add_executable(mapconfig-bench ${CMAKE_CURRENT_LIST_DIR}/MapConfigBench.cpp)
target_include_directories(mapconfig-bench PRIVATE ${VORN_INCLUDE_DIR})
target_link_libraries(mapconfig-bench PRIVATE VornMapConfigLink VornPlatformInternals tinyxml)
# mapconfig-files-bench: what large mapping files cost mapconfig-check and the add-on, for
# one build or an old and a new one side by side.
add_executable(mapconfig-files-bench ${CMAKE_CURRENT_LIST_DIR}/MapConfigFilesBench.cpp)
