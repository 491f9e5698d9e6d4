# Benchmarks of the request processor: the write frame against a bare SQLite transaction, and the
# GET_PRODUCTS reply's serialisation against nlohmann-json's dump.
add_executable(bench_processor ${CMAKE_SOURCE_DIR}/bench/bench_processor.cpp)
target_link_libraries(bench_processor PRIVATE pdv_core)
