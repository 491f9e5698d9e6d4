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
