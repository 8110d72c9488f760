# Programs the plug-in tests start as real child processes: a plug-in built
# on the SDK and a minimal worker that hosts one. They land beside the test
# executables; the tests find them through ZURT_PLUGIN_TEST_PROGRAMS.
foreach(program fake_plugin plugin_host_program)
  add_executable(zurt_test_${program} ${CMAKE_CURRENT_LIST_DIR}/programs/${program}.cpp)
  target_link_libraries(zurt_test_${program} PRIVATE zurt_plugininterface)
  set_target_properties(zurt_test_${program} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugin-programs
    OUTPUT_NAME ${program})
endforeach()

file(GLOB plugin_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(f IN LISTS plugin_tests)
  get_filename_component(stem ${f} NAME_WE)
  set(target test_plugin_interface_${stem})
  add_dependencies(${target} zurt_test_fake_plugin zurt_test_plugin_host_program)
  if(TARGET zurtsync-plugin-example)
    add_dependencies(${target} zurtsync-plugin-example)
  endif()
  target_compile_definitions(${target} PRIVATE
    ZURT_PLUGIN_TEST_PROGRAMS="${CMAKE_BINARY_DIR}/tests/plugin-programs")
endforeach()
