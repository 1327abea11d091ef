// A fixture for tests that record drawing without a GL context: the renderer
// record with real 256 MiB pools and 16 texture units, reset after every test;
// and the check that a frame's recording is gone.
#pragma once

#include <tessera/base/context.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/pass.h>
#include <tessera/renderer/renderer.h>

#include <gtest/gtest.h>

namespace tessera::test {

struct Recording_Renderer_Test : ::testing::Test {
    static constexpr s64 POOL_RESERVATION = 256 * 1024 * 1024;

    void SetUp() override {
        init(&renderer.vertex_data, POOL_RESERVATION, "vertex_data"_s);
        init(&renderer.index_data, POOL_RESERVATION, "index_data"_s);
        renderer.texture_units_available = 16;
    }
    void TearDown() override {
        discard_recorded_frame(); // frame_stats: the renderer record does not hold it
        // Makes no GL call here: nothing in the record was created on a context.
        renderer_deinit();
        reset_temporary_storage();
    }

    Pass &pass(s64 i) { return renderer.passes.data[i]; }
    Pass &last() { return renderer.passes.data[renderer.passes.count - 1]; }
};

// What a flush or a discard leaves: no passes, empty stacks and pools, every
// window counter at zero.
inline void expect_recorded_frame_empty() {
    EXPECT_EQ(renderer.passes.count, 0);
    EXPECT_EQ(renderer.clip_stack.count, 0);
    EXPECT_EQ(renderer.opacity_stack.count, 0);
    EXPECT_EQ(bytes_used(renderer.vertex_data), 0);
    EXPECT_EQ(bytes_used(renderer.index_data), 0);
    EXPECT_EQ(renderer.vertex_data_allocated, 0);
    EXPECT_EQ(renderer.index_data_allocated, 0);
    EXPECT_EQ(renderer.vertex_current_allocation, 0);
    EXPECT_EQ(renderer.index_current_allocation, 0);
}

} // namespace tessera::test
