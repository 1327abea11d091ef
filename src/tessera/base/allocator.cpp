/*
 * Implements the allocator procedures: a malloc-backed heap, an Arena-backed one, and the thread's
 * scratch arena, plus the allocate, reallocate and deallocate entry points. Those entry points
 * first swap an allocator with a null proc for the calling thread's context allocator, then pass
 * the mode and sizes to its proc along with its data pointer.
 */
#include "allocator.h"

#include "arena.h"
#include "assert.h"
#include "context.h"

#include <cstdlib>
#include <cstring>

namespace tessera {

void *heap_allocator_proc(Allocator_Mode mode, s64 size, s64, void *old_memory, void *) {
    switch (mode) {
    case Allocator_Mode::ALLOCATE: {
        // A size of zero or less asks malloc for one byte, so a non-null pointer still comes back.
        void *p = malloc(size > 0 ? static_cast<size_t>(size) : 1);
        ASSERT(p, "Out of memory allocating % bytes", size);
        return p;
    }
    case Allocator_Mode::RESIZE: {
        void *p = realloc(old_memory, size > 0 ? static_cast<size_t>(size) : 1);
        ASSERT(p, "Out of memory resizing to % bytes", size);
        return p;
    }
    case Allocator_Mode::FREE:
        free(old_memory);
        return nullptr;
    case Allocator_Mode::FREE_ALL:
        // The heap keeps no record of its blocks, so it has nothing to release here.
        return nullptr;
    }
    return nullptr;
}

// Blocks are 16-byte aligned, like malloc's, so any scalar (s128 included) fits.
static constexpr u32 ARENA_ALLOCATOR_ALIGNMENT = 16;

static void *arena_allocator(Arena *a, Allocator_Mode mode, s64 size, s64 old_size, void *old_memory) {
    switch (mode) {
    case Allocator_Mode::ALLOCATE: {
        void *p = arena_alloc(a, static_cast<u64>(size), ARENA_ALLOCATOR_ALIGNMENT);
        ASSERT(p, "Arena out of memory allocating % bytes", size);
        return p;
    }
    case Allocator_Mode::RESIZE: {
        // A null old block makes RESIZE act like ALLOCATE.
        if (!old_memory) return arena_allocator(a, Allocator_Mode::ALLOCATE, size, 0, nullptr);
        // Only the arena's newest block can change size in place. Any other block is copied into a
        // fresh one and stays where it is until the arena is reset.
        if (arena_is_last_allocation(a, old_memory)) {
            void *p = arena_realloc(a, old_memory, static_cast<u64>(size), true);
            ASSERT(p, "Arena out of memory resizing to % bytes", size);
            return p;
        }
        void *p = arena_allocator(a, Allocator_Mode::ALLOCATE, size, 0, nullptr);
        // Copies the smaller of the two sizes: shrinking from 64 to 32 bytes copies 32.
        memcpy(p, old_memory, static_cast<size_t>(min_of(old_size, size)));
        return p;
    }
    case Allocator_Mode::FREE:
        return nullptr;
    case Allocator_Mode::FREE_ALL:
        arena_reset(a);
        return nullptr;
    }
    return nullptr;
}

void *arena_allocator_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
    return arena_allocator(static_cast<Arena *>(data), mode, size, old_size, old_memory);
}

void *temporary_allocator_proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *) {
    return arena_allocator(temporary_storage(), mode, size, old_size, old_memory);
}

Allocator current_allocator() {
    return context().allocator;
}

static Allocator resolve(Allocator a) {
    return a.proc ? a : context().allocator;
}

void *allocate(s64 size, Allocator a) {
    a = resolve(a);
    return a.proc(Allocator_Mode::ALLOCATE, size, 0, nullptr, a.data);
}

void *reallocate(void *memory, s64 old_size, s64 new_size, Allocator a) {
    a = resolve(a);
    return a.proc(Allocator_Mode::RESIZE, new_size, old_size, memory, a.data);
}

void deallocate(void *memory, Allocator a) {
    // A null pointer returns before the allocator is looked up, so freeing null does nothing.
    if (!memory) return;
    a = resolve(a);
    a.proc(Allocator_Mode::FREE, 0, 0, memory, a.data);
}

} // namespace tessera
