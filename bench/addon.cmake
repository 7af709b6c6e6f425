# The add-on's event throughput: `node bench/addon_events.js` (after a build with
# -DVORN_BENCH=ON) runs 8 simulated controllers with moving axes and prints the events that
# reach JavaScript per second and the CPU use of the Node process.
add_executable(addon_axis_mover ${CMAKE_CURRENT_LIST_DIR}/AxisMover.cpp)
target_link_libraries(addon_axis_mover PRIVATE VornPlatformInternals)
