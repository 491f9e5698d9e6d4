# Benchmark: terminals selling through the station over loopback TCP against bare SQLite (bench/compare.sh runs it beside an older build).
add_executable(bench_client ${CMAKE_SOURCE_DIR}/bench/bench_client.cpp)
target_link_libraries(bench_client PRIVATE pdv_core)
