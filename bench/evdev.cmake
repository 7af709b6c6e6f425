# evdev_bench: the CPU of hid_idle with 8 game controllers on the evdev backend (event nodes
# of a umockdev testbed) and on the simulated one, still and moving. Run it under
# umockdev-wrapper.
add_executable(evdev_bench ${CMAKE_CURRENT_LIST_DIR}/EvdevBench.cpp)
target_link_libraries(evdev_bench PRIVATE VornDevSim VornTestbed)
add_dependencies(evdev_bench hid_idle)
