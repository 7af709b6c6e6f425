# evdev_bench: the CPU of hid_idle with 8 game controllers on the evdev backend (event nodes
# of a umockdev testbed) and on the simulated one, still and moving, beside the bare readers
# and SDL's (sdl_reader, built where libsdl2-dev is installed). Run it under umockdev-wrapper.
add_executable(evdev_bench ${CMAKE_CURRENT_LIST_DIR}/EvdevBench.cpp)
target_link_libraries(evdev_bench PRIVATE VornDevSim VornTestbed VornTestSupport)
add_dependencies(evdev_bench hid_idle)
pkg_check_modules(VORN_SDL2 QUIET IMPORTED_TARGET sdl2)
if(VORN_SDL2_FOUND)
  add_executable(sdl_reader ${CMAKE_CURRENT_LIST_DIR}/SdlReader.c)
  target_link_libraries(sdl_reader PRIVATE PkgConfig::VORN_SDL2)
  add_dependencies(evdev_bench sdl_reader)
else()
  message(STATUS "libsdl2-dev not found: evdev_bench runs without SDL's reader")
endif()
