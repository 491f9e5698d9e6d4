# The test that runs the real application as the principal station binds TCP 5005 and UDP 5006:
# it shares the lock of the other tests on the station's real ports.
if(TEST test_network_server_app)
  set_tests_properties(test_network_server_app PROPERTIES RESOURCE_LOCK station_ports)
endif()
