# hidraw_bench: request round trips through the Linux backend (a umockdev testbed played by
# the simulator) next to the simulated backend. Run it under umockdev-wrapper.
add_executable(hidraw_bench ${CMAKE_CURRENT_SOURCE_DIR}/HidrawBench.cpp)
target_link_libraries(hidraw_bench PRIVATE VornHID VornPlatformInternals VornDevSim VornTestbed)
