# mapper_bench: the mapping engine's input path, map cycle and send cycle on the manual clock.
add_executable(mapper_bench ${CMAKE_CURRENT_LIST_DIR}/MapperBench.cpp)
target_link_libraries(mapper_bench PRIVATE MapperCore)
