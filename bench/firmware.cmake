# Firmware update against the in-process simulator: blocks per second.
find_package(benchmark REQUIRED)
add_executable(firmware_bench ${CMAKE_CURRENT_LIST_DIR}/FirmwareBench.cpp)
target_link_libraries(firmware_bench PRIVATE VornHID VornDevSim VornPlatformInternals benchmark::benchmark_main)
