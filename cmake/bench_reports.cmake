# Benchmark of the reports: the dashboard beside its bare statements, the detailed sales PDF of a
# year against half of it.
add_executable(bench_reports ${CMAKE_SOURCE_DIR}/bench/bench_reports.cpp)
target_link_libraries(bench_reports PRIVATE pdv_core Qt6::Test)
