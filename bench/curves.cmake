# Response curves and continuous curve models: nanoseconds per evaluation. The same for
# ContinuousModelOperatoion called from JavaScript: `node bench/curves_js.js` (no target).
find_package(benchmark REQUIRED)
add_executable(curves_bench ${CMAKE_CURRENT_LIST_DIR}/CurvesBench.cpp)
target_link_libraries(curves_bench PRIVATE VornCurves benchmark::benchmark_main)
