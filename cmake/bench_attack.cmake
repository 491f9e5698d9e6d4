# Benchmark: the station server under the attack figures of memory (many large frames at once)
# and of the queue (pipelined reads against a signed-in till's sale).
add_executable(bench_attack ${CMAKE_SOURCE_DIR}/bench/bench_attack.cpp)
target_link_libraries(bench_attack PRIVATE pdv_core)
