# tessera-panels driven through the X server: pointer, wheel and keys in,
# screenshots out. layout.h tells the test where the program draws what.
tessera_test(tessera_tests_example_panels e2e examples/panels_test.cpp)
add_dependencies(tessera_tests_example_panels tessera-panels)
target_link_libraries(tessera_tests_example_panels PRIVATE tessera_x11_client)
target_include_directories(tessera_tests_example_panels PRIVATE ${PROJECT_SOURCE_DIR}/examples/panels)
target_compile_definitions(tessera_tests_example_panels PRIVATE
    TESSERA_EXAMPLE_PATH="$<TARGET_FILE:tessera-panels>")
