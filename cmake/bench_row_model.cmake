# Benchmark of the row model: one row changed at 10,000 rows in a real ListView, beside a plain
# list property reassigned.
add_executable(bench_row_model ${CMAKE_SOURCE_DIR}/bench/bench_row_model.cpp)
target_link_libraries(bench_row_model PRIVATE pdv_core)
