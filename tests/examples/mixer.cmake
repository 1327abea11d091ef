# tessera-mixer driven through the X server (XTest clicks), its sound captured
# with SDL's disk driver. layout.h tells the test where the controls are.
tessera_test(tessera_tests_example_mixer e2e examples/mixer_test.cpp)
add_dependencies(tessera_tests_example_mixer tessera-mixer)
target_link_libraries(tessera_tests_example_mixer PRIVATE tessera_x11_client)
target_include_directories(tessera_tests_example_mixer PRIVATE ${PROJECT_SOURCE_DIR}/examples/mixer)
target_compile_definitions(tessera_tests_example_mixer PRIVATE
    TESSERA_EXAMPLE_PATH="$<TARGET_FILE:tessera-mixer>"
    TESSERA_MIXER_SOUNDS="${PROJECT_SOURCE_DIR}/examples/mixer/sounds")
