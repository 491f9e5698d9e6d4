# Benchmark of the stock screen's reads: pictures beside the list, and a keystroke's search.
add_executable(bench_stock ${CMAKE_SOURCE_DIR}/bench/bench_stock.cpp)
target_link_libraries(bench_stock PRIVATE pdv_core)
