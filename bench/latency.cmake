# End to end: stick move to vJoy position through the simulator, mapper and the simulated
# vJoy, and the idle CPU of mapper and of hid_idle (a process that only opens the devices).
add_executable(latency ${CMAKE_CURRENT_LIST_DIR}/LatencyBench.cpp)
target_link_libraries(latency PRIVATE VornMapLink VornPlatform VornTestSupport)
target_include_directories(latency PRIVATE ${VORN_INCLUDE_DIR})
add_executable(hid_idle ${CMAKE_CURRENT_LIST_DIR}/HidIdle.cpp)
target_link_libraries(hid_idle PRIVATE VornHID)
