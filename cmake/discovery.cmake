# Helper process for the two-process discovery test: runs a real ServerBeacon.
add_executable(discovery_beacon_peer ${CMAKE_SOURCE_DIR}/tests/discovery/discovery_beacon_peer.cpp)
target_link_libraries(discovery_beacon_peer PRIVATE pdv_core)
target_compile_options(discovery_beacon_peer PRIVATE ${PDV_WARNINGS})
if(TARGET test_discovery_two_process)
  target_compile_definitions(test_discovery_two_process PRIVATE
    PDV_DISCOVERY_PEER="$<TARGET_FILE:discovery_beacon_peer>")
  add_dependencies(test_discovery_two_process discovery_beacon_peer)
endif()

# Benchmark: the one-thread subnet scan against one probe thread per host, on loopback.
add_executable(bench_subnet_scan ${CMAKE_SOURCE_DIR}/bench/bench_subnet_scan.cpp)
target_link_libraries(bench_subnet_scan PRIVATE pdv_core)
