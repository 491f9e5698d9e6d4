# Benchmark: the station protocol inside TLS against the same in the clear (round trip, 8 writers).
add_executable(bench_tls ${CMAKE_SOURCE_DIR}/bench/bench_tls.cpp)
target_link_libraries(bench_tls PRIVATE pdv_core)
target_include_directories(bench_tls PRIVATE ${CMAKE_SOURCE_DIR}/tests)
