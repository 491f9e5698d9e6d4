# Helpers that several test folders share (fixtures, fakes, console capture).
add_library(pdv_test_support INTERFACE)
target_include_directories(pdv_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(pdv_test_support INTERFACE pdv_core Qt6::Test)

# Every tests/**/test_*.cpp is one QtTest executable and one CTest test named after its file.
file(GLOB_RECURSE PDV_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/test_*.cpp)
foreach(src ${PDV_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE pdv_core pdv_test_support)
  target_compile_options(${name} PRIVATE ${PDV_WARNINGS})
  # Instrumented and optimised, the largest test files (waiting and test macros, mostly) take
  # over a minute each to build, unoptimised less than half; the code under test stays optimised.
  if(PDV_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_definitions(${name} PRIVATE
    PDV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PDV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    PDV_APP_PATH="$<TARGET_FILE:zelvorin-pdv>")
  add_dependencies(${name} zelvorin-pdv)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_CONTROLS_STYLE=Basic"
    TIMEOUT 300)
endforeach()

# qmllint over ui/: every warning fails, but for the context objects start-up sets on the root
# context (scripts/qmllint_check.py reads their names from src/startup/context_objects.cpp).
find_program(PDV_QMLLINT qmllint HINTS /usr/lib/qt6/bin)
find_package(Python3 COMPONENTS Interpreter)
if(PDV_QMLLINT AND Python3_Interpreter_FOUND)
  add_test(NAME qmllint COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/qmllint_check.py ${PDV_QMLLINT}
    ${CMAKE_SOURCE_DIR})
else()
  add_test(NAME qmllint COMMAND ${CMAKE_COMMAND} -E echo "qmllint or python3 missing (scripts/setup.sh --tests installs them)")
  set_tests_properties(qmllint PROPERTIES WILL_FAIL TRUE)
endif()

# The shop's day: three real stations, each the application (main.cpp as it ships) with a
# command channel for the test; they bind the real station ports and print on the CUPS queues.
add_executable(pdv_e2e_estacao ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/dia_loja_driver.cpp)
target_link_libraries(pdv_e2e_estacao PRIVATE pdv_core Qt6::Test)
target_compile_options(pdv_e2e_estacao PRIVATE ${PDV_WARNINGS})
add_dependencies(pdv_e2e_estacao pdv_resources)
add_dependencies(test_e2e_dia_loja pdv_e2e_estacao)
target_compile_definitions(test_e2e_dia_loja PRIVATE PDV_E2E_ESTACAO_PATH="$<TARGET_FILE:pdv_e2e_estacao>")
set_tests_properties(test_e2e_dia_loja PROPERTIES RESOURCE_LOCK "station_ports;cups_pdf_queue" TIMEOUT 600)
# The pairing screens search the station port (5005) on loopback, where the shop's day and the
# start-up test run real stations; they take turns.
set_tests_properties(test_pairing_screen PROPERTIES RESOURCE_LOCK "station_ports")
