/*
 * Tests for the growable Array. They check that it grows through the allocator the context held
 * when it first grew and keeps using that allocator after the context changes. They also check
 * that resize zeroes new slots, that reset keeps storage, and that bad indexing or popping an
 * empty array kills the process with a readable message.
 */
#include <tessera/base/array.h>
#include <tessera/base/context.h>

#include <gtest/gtest.h>

using namespace tessera;

namespace {

// Counts what reaches the allocator, to show which one an array uses.
struct Counting {
    int allocations = 0, frees = 0;
};

// Counts every mode except FREE_ALL as an allocation, so resizes count too. It then forwards to
// the heap allocator with null data in place of the counter.
void *counting_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    auto *c = static_cast<Counting *>(data);
    if (mode == Allocator_Mode::FREE)
        c->frees++;
    else if (mode != Allocator_Mode::FREE_ALL)
        c->allocations++;
    return heap_allocator_proc(mode, size, old_size, old_memory, nullptr);
}

TEST(Array, GrowsKeepingElementsAndOwnsItsAllocator) {
    Counting counts;
    Allocator saved = context().allocator;
    // The allocator must be swapped before the first add, because the array picks up the context
    // allocator when it first grows.
    context().allocator = Allocator{counting_proc, &counts};
    Array<s32> a = {};
    for (s32 i = 0; i < 1000; i++) array_add(&a, i * 3);
    context().allocator = saved; // the array keeps the allocator it grew with

    ASSERT_EQ(a.count, 1000);
    EXPECT_GE(a.allocated, 1000);
    for (s32 i = 0; i < 1000; i++) ASSERT_EQ(a[i], i * 3);
    EXPECT_EQ(a.allocator.data, &counts);
    // One allocation per element would give 1000 here, so a small bound shows that growth is
    // geometric.
    EXPECT_LE(counts.allocations, 10); // doubling, not one allocation per element

    array_free(&a);
    // The free still reaches the counter after the context was restored, which shows that the
    // array frees through its own allocator.
    EXPECT_EQ(counts.frees, 1);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.allocated, 0);
}

TEST(Array, ResizeZeroesResetKeepsStorage) {
    Array<u64> a = {};
    array_add(&a, 7ull);
    // Growing from 1 to 40 keeps element 0 and sets the 39 new slots to zero.
    array_resize(&a, 40);
    EXPECT_EQ(a[0], 7u);
    for (s64 i = 1; i < 40; i++) EXPECT_EQ(a[i], 0u);
    u64 *storage = a.data;
    // Reset only drops the count to zero; the storage pointer checked next is the same block.
    array_reset(&a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.data, storage);
    u64 more[3] = {1, 2, 3};
    array_add_many(&a, more, 3);
    // After adding 1, 2 and 3, pop removes and returns 3, and peek reads 2 without removing it.
    EXPECT_EQ(array_pop(&a), 3u);
    EXPECT_EQ(array_peek(a), 2u);
    array_free(&a);
}

TEST(ArrayDeathTest, IndexOutOfRangeAsserts) {
    Array<int> a = {};
    array_add(&a, 1);
    EXPECT_DEATH((void)a[1], "Array index 1 out of range \\(count 1\\)");
    // A view made from the array carries the same bounds check, which also rejects negative
    // indices.
    Array_View<int> v = a;
    EXPECT_DEATH((void)v[-1], "Array index -1 out of range");
    array_pop(&a);
    EXPECT_DEATH((void)array_pop(&a), "array_pop on an empty array");
    array_free(&a);
}

} // namespace
