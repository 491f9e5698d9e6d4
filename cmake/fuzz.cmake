# libFuzzer target for the station protocol's frame and message reader. Built only by clang with
# -fsanitize=fuzzer available; scripts/fuzz.sh makes such a build (with the library instrumented)
# and runs it for a bounded time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address")
  check_cxx_source_compiles(
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }"
    PDV_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(PDV_HAVE_LIBFUZZER)
    add_executable(fuzz_station_reader ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_station_reader.cpp)
    target_link_libraries(fuzz_station_reader PRIVATE pdv_core)
    target_compile_options(fuzz_station_reader PRIVATE -fsanitize=fuzzer,address)
    target_link_options(fuzz_station_reader PRIVATE -fsanitize=fuzzer,address)
  endif()
endif()
