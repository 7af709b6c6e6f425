# End to end: stick move to vJoy position through the simulator, mapper and the simulated
# vJoy, and the idle CPU of mapper and of hid_idle (a process that only opens the devices).
add_executable(latency ${CMAKE_CURRENT_LIST_DIR}/LatencyBench.cpp)
target_link_libraries(latency PRIVATE VornMapLink VornPlatformInternals VornTestSupport)
target_include_directories(latency PRIVATE ${VORN_INCLUDE_DIR})
add_executable(hid_idle ${CMAKE_CURRENT_LIST_DIR}/HidIdle.cpp)
target_link_libraries(hid_idle PRIVATE VornHID)
# Preloaded into the simulator and mapper of the build measured, to split each move into its
# steps (LatencyProbe.h); in a folder of its own, since it is none of the libraries.
add_library(latency_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/LatencyProbe.cpp)
target_link_libraries(latency_probe PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(latency_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VORN_BIN_DIR}/latency-probe)
add_dependencies(latency latency_probe)
