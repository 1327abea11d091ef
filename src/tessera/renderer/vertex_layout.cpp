/*
 * Turns a list of vertex components into GL attribute state, and creates or binds the vertex and
 * index buffers. set_vertex_array_layout works in two passes. The first resolves each component to
 * a GL type, offset and count, summing the stride as it goes. The second declares and enables
 * every attribute once the stride is final. It writes into whichever vertex array object and
 * GL_ARRAY_BUFFER are bound, so the caller binds them first. Both buffer creators go through
 * buffer_init, which allocates storage and leaves the new buffer bound.
 */
#include "vertex_layout.h"

#include "../base/assert.h"
#include "../base/context.h"
#include "../gl/gl.h"

#include <cstdint>

namespace tessera {

// ---- Component types -----------------------------------------------------------

GL_Attribute_Info get_gl_attribute(GL_Component_Type attrib) {
    // The byte size returned here feeds the stride sum: HALF_FLOAT, SHORT and UNSIGNED_SHORT take
    // 2, FLOAT, INT and UNSIGNED_INT 4, and the byte types 1.
    switch (attrib) {
    case GL_Component_Type::HALF_FLOAT:
        return {GL_HALF_FLOAT, 2};
    case GL_Component_Type::FLOAT:
        return {GL_FLOAT, 4};
    case GL_Component_Type::BYTE:
        return {GL_BYTE, 1};
    case GL_Component_Type::UNSIGNED_BYTE:
        return {GL_UNSIGNED_BYTE, 1};
    case GL_Component_Type::SHORT:
        return {GL_SHORT, 2};
    case GL_Component_Type::UNSIGNED_SHORT:
        return {GL_UNSIGNED_SHORT, 2};
    case GL_Component_Type::INT:
        return {GL_INT, 4};
    case GL_Component_Type::UNSIGNED_INT:
        return {GL_UNSIGNED_INT, 4};
    }
    ASSERT(false, "Unknown vertex component type %", static_cast<u32>(attrib));
}

// ---- Layouts -------------------------------------------------------------------

void set_vertex_array_layout(Array_View<GL_Component> elements) {
    if (elements.count <= 0) return;

    // The scratch attribute array is released when this scope ends at return.
    Temporary_Scope scope;
    Attribute *attributes = allocate_array<Attribute>(elements.count, temporary_allocator);

    // Resolve offsets first: every pointer call needs the final stride.
    u32 stride = 0;
    // Example: FLOAT x3 then UNSIGNED_BYTE x4 gives offsets 0 and 12 and a stride of 12 + 4 = 16.
    for (s64 i = 0; i < elements.count; i++) {
        const GL_Component &e = elements.data[i];
        ASSERT(e.count >= 1 && e.count <= 4, "Vertex component % has % values; 1 to 4 are allowed", i,
               e.count);
        GL_Attribute_Info info = get_gl_attribute(e.type);
        attributes[i] = {info.gl_type, stride, e.count, e.normalized};
        stride += static_cast<u32>(info.bytes) * e.count;
        // A divisor of 0 keeps the attribute advancing per vertex.
        glVertexAttribDivisor(static_cast<GLuint>(i), e.divisor);
    }

    for (s64 i = 0; i < elements.count; i++) {
        const Attribute &a = attributes[i];
        // The offset into the bound buffer travels in the pointer argument.
        const void *offset = reinterpret_cast<const void *>(static_cast<uintptr_t>(a.offset));
        glVertexAttribPointer(static_cast<GLuint>(i), a.count, a.type, a.normalized ? GL_TRUE : GL_FALSE,
                              static_cast<GLsizei>(stride), offset);
        glEnableVertexAttribArray(static_cast<GLuint>(i));
    }
}

// ---- Buffers -------------------------------------------------------------------

static u32 buffer_init(GLenum target, s64 bytes) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    // A null data pointer reserves the bytes without filling them.
    glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    return name;
}

u32 vertex_buffer_init(s64 size) {
    ASSERT(size >= 0, "Vertex buffer of % bytes", size);
    return buffer_init(GL_ARRAY_BUFFER, size);
}

u32 element_buffer_init(s64 index_count) {
    // Twice the count must still be a byte size.
    ASSERT(index_count >= 0 && index_count <= INT64_MAX / 2, "Index buffer of % indices", index_count);
    // Two bytes per 16-bit index, so 6 indices take 12 bytes.
    return buffer_init(GL_ELEMENT_ARRAY_BUFFER, index_count * 2);
}

void vertex_buffer_bind(u32 id) {
    glBindBuffer(GL_ARRAY_BUFFER, id);
}

void element_buffer_bind(u32 id) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, id);
}

} // namespace tessera
