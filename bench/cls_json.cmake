# Parse and print of a parameter map by the CLS JSON document, beside nlohmann-json, and
# the parameter index of long maps.
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(cls_json_bench ${CMAKE_CURRENT_LIST_DIR}/ClsJsonBench.cpp)
target_link_libraries(cls_json_bench PRIVATE ClsCore VornJson benchmark::benchmark nlohmann_json::nlohmann_json)
