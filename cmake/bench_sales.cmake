# Benchmark: the counter's keystroke suggestions (database and terminal copy) and a local sale,
# each beside its bare baseline in the same run.
add_executable(bench_sales ${CMAKE_SOURCE_DIR}/bench/bench_sales.cpp)
target_link_libraries(bench_sales PRIVATE pdv_core)
