# HID layer: request round trip, opening time and idle CPU against the simulator.
add_executable(hid_bench ${CMAKE_CURRENT_LIST_DIR}/HidBench.cpp)
target_link_libraries(hid_bench PRIVATE VornHID VornPlatformInternals VornDevSim)
target_include_directories(hid_bench PRIVATE ${CMAKE_SOURCE_DIR}/hid)
# hid_storm_bench: the input callbacks of a controller never unplugged while the others are
# replugged, against the same controller alone.
add_executable(hid_storm_bench ${CMAKE_CURRENT_LIST_DIR}/HidStormBench.cpp)
target_link_libraries(hid_storm_bench PRIVATE VornHID VornPlatform VornDevSim)
