# Benchmark of the PDF layer: 10,000-row and 40,000-row table documents, time and peak memory.
add_executable(bench_pdf_layout ${CMAKE_SOURCE_DIR}/bench/bench_pdf_layout.cpp)
target_link_libraries(bench_pdf_layout PRIVATE pdv_core)
