# tessera-sprites: its scene's code without a display.
tessera_test(tessera_tests_sprite_scene unit examples/sprite_scene_test.cpp)
target_link_libraries(tessera_tests_sprite_scene PRIVATE tessera_sprite_scene)
