# tessera-sprites: its scene's code without a display, the program itself
# driven through XTest on one.
tessera_test(tessera_tests_sprite_scene unit examples/sprite_scene_test.cpp)
target_link_libraries(tessera_tests_sprite_scene PRIVATE tessera_sprite_scene)

tessera_test(tessera_tests_example_sprites e2e examples/sprites_test.cpp)
add_dependencies(tessera_tests_example_sprites tessera-sprites)
target_link_libraries(tessera_tests_example_sprites PRIVATE tessera_x11_client tessera_sprite_scene)
target_compile_definitions(tessera_tests_example_sprites PRIVATE
    TESSERA_EXAMPLE_PATH="$<TARGET_FILE:tessera-sprites>")
