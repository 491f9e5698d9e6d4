# The start-up smoke test runs the real application, which binds the station ports in mode
# "PRINCIPAL": never at the same time as another test that does.
if(TEST test_startup)
  set_tests_properties(test_startup PROPERTIES RESOURCE_LOCK station_ports)
endif()
