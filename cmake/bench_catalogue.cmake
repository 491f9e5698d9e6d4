# Benchmark: a terminal's first catalogue load (100,000 and 200,000 products), its time and memory.
add_executable(bench_catalogue ${CMAKE_SOURCE_DIR}/bench/bench_catalogue.cpp)
target_link_libraries(bench_catalogue PRIVATE pdv_core)
target_include_directories(bench_catalogue PRIVATE ${CMAKE_SOURCE_DIR}/tests)
