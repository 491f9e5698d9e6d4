# A principal station in a separate process, for the test that kills it mid-write.
add_executable(pdv_e2e_principal ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_principal.cpp)
target_link_libraries(pdv_e2e_principal PRIVATE pdv_core)
target_compile_options(pdv_e2e_principal PRIVATE ${PDV_WARNINGS})

if(TARGET test_e2e_principal_kill)
  add_dependencies(test_e2e_principal_kill pdv_e2e_principal)
  target_compile_definitions(test_e2e_principal_kill PRIVATE
    PDV_E2E_PRINCIPAL_PATH="$<TARGET_FILE:pdv_e2e_principal>")
endif()

# Two real application instances bind the real station ports and the beacon's port.
if(TEST test_e2e_two_apps)
  set_tests_properties(test_e2e_two_apps PROPERTIES RESOURCE_LOCK station_ports)
endif()
