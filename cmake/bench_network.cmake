# Benchmark: a small read through the station server over loopback TCP against a bare TCP echo.
add_executable(bench_network ${CMAKE_SOURCE_DIR}/bench/bench_network.cpp)
target_link_libraries(bench_network PRIVATE pdv_core)
