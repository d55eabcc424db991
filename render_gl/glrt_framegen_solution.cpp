// The camera solution of the frame-generation cycle (see glrt_framegen_solution.h).
#include "render_gl/glrt_framegen_solution.h"

#include <cstdlib>

#include "present/framegen_reproject_plan.h"
#include "render_gl/glrt_framegen_list.h"

namespace {

// Keeps two results tied to a display list: the vertex placements of the camera solve, and a byte
// mask of 2D elements that moved. Each remembers the slot, closing serial and primitive count it
// was made for, and the lookups refuse a list that no longer matches all three. Callers reserve
// room, fill the buffers and then bind the slot. Forgetting drops the binding but keeps the memory
// for the next cycle, while framegen_solution_free releases it.
constexpr float k_moved_tolerance = 24.0f;

struct MovedMask {
    int32_t slot = -1;
    uint32_t serial = 0, count = 0, capacity = 0;
    uint8_t* mask = nullptr;
};
MovedMask g_moved;

} // namespace

// Built by a function because zero is a real slot number: a plainly zeroed solution would name
// slot 0 as its base.
FramegenSolution g_fg_solution = [] {
    FramegenSolution s{};
    s.base = -1;
    return s;
}();

bool framegen_solution_covers(const DisplayList* list)
{
    const FramegenSolution& s = g_fg_solution;
    // The range is checked before the address of lists[s.base] is formed. The list must be that
    // very slot, not a copy of it.
    if (!list || s.base < 0 || s.base >= k_fg_lists || list != &g_fg.lists[s.base]) return false;
    return list->valid && list->serial == s.base_serial && list->prims.count == s.count && s.placements &&
           s.count <= s.placement_capacity;
}

bool framegen_solution_reserve(uint32_t prims)
{
    FramegenSolution& s = g_fg_solution;
    if (prims <= s.placement_capacity && s.placements) return true;
    // Computed in 64 bits so that the product cannot wrap, then held to 2^40 bytes. Zero
    // primitives still reserve room for one, which makes a null pointer mean failure alone. For
    // 100 primitives this is 300 placements.
    const uint64_t bytes = uint64_t(prims > 0 ? prims : 1) * 3 * sizeof(VertexPlacement);
    void* p = bytes <= (uint64_t(1) << 40) ? g_fg.grow(s.placements, size_t(bytes)) : nullptr;
    if (!p) {
        framegen_solution_forget();
        return false;
    }
    s.placements = static_cast<VertexPlacement*>(p);
    s.placement_capacity = prims > 0 ? prims : 1;
    return true;
}

bool framegen_solution_reserve_motion(uint32_t prims)
{
    FramegenSolution& s = g_fg_solution;
    if (prims <= s.motion_capacity && s.motion_x && s.motion_y) return true;
    const uint32_t cap = prims > 0 ? prims : 1;
    const uint64_t bytes = uint64_t(cap) * 3 * sizeof(float);
    if (bytes > (uint64_t(1) << 40)) return false;
    void* x = g_fg.grow(s.motion_x, size_t(bytes));
    if (!x) return false;
    // Stored at once, before the second buffer is tried, because growing may have moved the first.
    // The capacity rises only when both have grown, so after a failure halfway it still holds for
    // the smaller of the two.
    s.motion_x = static_cast<float*>(x);
    void* y = g_fg.grow(s.motion_y, size_t(bytes));
    if (!y) return false;
    s.motion_y = static_cast<float*>(y);
    s.motion_capacity = cap;
    return true;
}

void framegen_solution_bind(int32_t slot)
{
    FramegenSolution& s = g_fg_solution;
    if (slot < 0 || slot >= k_fg_lists) {
        framegen_solution_forget();
        return;
    }
    s.base = slot;
    // Taken from the list as it stands now; if the slot closes again, its serial differs and
    // framegen_solution_covers turns false.
    s.base_serial = g_fg.lists[slot].serial;
    s.count = g_fg.lists[slot].prims.count;
}

void framegen_solution_forget()
{
    g_fg_solution.base = -1;
    g_fg_solution.base_serial = 0;
    g_fg_solution.count = 0;
}

void framegen_solution_free()
{
    framegen_solution_forget();
    // These buffers are released with std::free, so whatever g_fg.grow returns has to come from
    // the malloc family.
    std::free(g_fg_solution.placements);
    g_fg_solution.placements = nullptr;
    g_fg_solution.placement_capacity = 0;
    std::free(g_fg_solution.motion_x);
    std::free(g_fg_solution.motion_y);
    g_fg_solution.motion_x = g_fg_solution.motion_y = nullptr;
    g_fg_solution.motion_capacity = 0;
    std::free(g_moved.mask);
    g_moved = MovedMask{};
}

bool framegen_moved_mask_make(const DisplayList* list, const DisplayList* other)
{
    MovedMask& m = g_moved;
    // The old mask is disowned first, so every early return leaves a mask that covers no list.
    m.slot = -1;
    if (!list || list < g_fg.lists || list >= g_fg.lists + k_fg_lists || !list->valid) return false;
    const uint32_t n = list->prims.count;
    if (n > m.capacity || !m.mask) {
        void* p = g_fg.grow(m.mask, n > 0 ? n : 1);
        if (!p) return false;
        m.mask = static_cast<uint8_t*>(p);
        m.capacity = n > 0 ? n : 1;
    }
    if (other && other->valid)
        framegen_mark_moved_unkeyed(list->prims.records, n, other->prims.records, other->prims.count,
                                    k_moved_tolerance, m.mask);
    else
        for (uint32_t i = 0; i < n; ++i) m.mask[i] = 0;
    // The identity is written last, once the bytes are complete; the slot number is the list's
    // distance from the start of the array.
    m.slot = int32_t(list - g_fg.lists);
    m.serial = list->serial;
    m.count = n;
    return true;
}

const uint8_t* framegen_moved_mask(const DisplayList* list)
{
    const MovedMask& m = g_moved;
    if (!list || m.slot < 0 || list != &g_fg.lists[m.slot]) return nullptr;
    if (!list->valid || list->serial != m.serial || list->prims.count != m.count) return nullptr;
    return m.mask;
}

int32_t framegen_moved_2d(const DisplayList* list, int32_t prim)
{
    const uint8_t* mask = framegen_moved_mask(list);
    if (!mask) return -1;
    // A primitive outside the mask counts as not moved; -1 is kept for a mask that does not belong
    // to this list.
    return prim >= 0 && uint32_t(prim) < g_moved.count ? mask[prim] : 0;
}
