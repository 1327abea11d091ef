# tessera-view driven through the X server on files the test writes: keys, a
# drag and the wheel in, screenshots and the saved PNG out. view_layout.h tells
# the test where the program draws the picture.
tessera_test(tessera_tests_example_view e2e examples/view_test.cpp)
add_dependencies(tessera_tests_example_view tessera-view)
target_link_libraries(tessera_tests_example_view PRIVATE tessera_x11_client)
target_include_directories(tessera_tests_example_view PRIVATE ${PROJECT_SOURCE_DIR}/examples/view)
target_compile_definitions(tessera_tests_example_view PRIVATE
    TESSERA_EXAMPLE_PATH="$<TARGET_FILE:tessera-view>")
