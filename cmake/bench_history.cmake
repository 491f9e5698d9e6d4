# Benchmark of the history's sales list over 100,000 sales against the bare SQLite statements,
# with the query-plan check of the period's index.
add_executable(bench_history ${CMAKE_SOURCE_DIR}/bench/bench_history.cpp)
target_link_libraries(bench_history PRIVATE pdv_core)
