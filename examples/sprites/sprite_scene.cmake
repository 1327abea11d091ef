# tessera_sprite_scene: the sprite scene (sprite_scene.h), plain C++ shared by
# tessera-sprites and the whole-frame benchmark (bench/frame), each of which is
# built without the other at times: whichever is configured first defines it.
if(NOT TARGET tessera_sprite_scene)
    add_library(tessera_sprite_scene STATIC ${CMAKE_CURRENT_LIST_DIR}/sprite_scene.cpp)
    target_include_directories(tessera_sprite_scene PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
