# Tests that may bind or probe the real station ports (5005, 5006, 37020) never run at the same time.
foreach(t test_startup test_network_server_app test_discovery_two_process test_client_scanner
          test_server_beacon test_boot_controller test_lan_discovery)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK station_ports)
  endif()
endforeach()
