# tessera-notes: its note file on its own (no display), and the program driven
# through the X server.
tessera_test(tessera_tests_example_notes_file unit examples/note_file_test.cpp)
target_link_libraries(tessera_tests_example_notes_file PRIVATE tessera_notes_file)

tessera_test(tessera_tests_example_notes e2e examples/notes_test.cpp)
add_dependencies(tessera_tests_example_notes tessera-notes tessera-pkg)
target_link_libraries(tessera_tests_example_notes PRIVATE tessera_x11_client tessera_notes_file)
target_compile_definitions(tessera_tests_example_notes PRIVATE
    TESSERA_EXAMPLE_PATH="$<TARGET_FILE:tessera-notes>"
    TESSERA_PKG_PATH="$<TARGET_FILE:tessera-pkg>")
