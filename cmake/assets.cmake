# The window icon and the receipt's fallback logo are painted at build time into <build>/assets.
add_executable(pdv_make_assets ${CMAKE_SOURCE_DIR}/tools/make_assets.cpp)
target_link_libraries(pdv_make_assets PRIVATE Qt6::Gui)
set(PDV_GENERATED_ASSETS
  ${CMAKE_BINARY_DIR}/assets/icon.ico
  ${CMAKE_BINARY_DIR}/assets/icon_ruvarudozav.png)
add_custom_command(OUTPUT ${PDV_GENERATED_ASSETS}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:pdv_make_assets> ${CMAKE_BINARY_DIR}/assets
  DEPENDS pdv_make_assets
  COMMENT "Painting assets/icon.ico and assets/icon_ruvarudozav.png")
add_custom_target(pdv_assets ALL DEPENDS ${PDV_GENERATED_ASSETS})
add_dependencies(pdv_assets pdv_resources)
add_dependencies(zelvorin-pdv pdv_assets)
