#include "imaging/slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/snapshot.h"

using namespace img;
using img_test::proc;
using img_test::snapshot;

namespace {

void expect_slots_of(prim_kernel_set set)
{
    const conversion_ops& c = conversion_ops_for(set);
    const buffer_ops& b = buffer_ops_for(set);
    const resize_ops& r = resize_ops_for(set);
    const primitive_slot_table& t = primitive_slots;
    EXPECT_EQ(t.yuy2_to_bgr24, c.yuy2_to_bgr24);
    EXPECT_EQ(t.planar422_to_yuy2, c.planar422_to_yuy2);
    EXPECT_EQ(t.yuy2_to_planar422, c.yuy2_to_planar422);
    EXPECT_EQ(t.yuy2_to_rgb24, nullptr);
    EXPECT_EQ(t.uyvy_to_bgra32, c.uyvy_to_bgra32);
    EXPECT_EQ(t.rgb555_to_yuy2, c.rgb555_to_yuy2);
    EXPECT_EQ(t.bgra32_to_uyvy, c.bgra32_to_uyvy);
    EXPECT_EQ(t.bgr24_to_yuy2, c.bgr24_to_yuy2);
    EXPECT_EQ(t.rgb24_to_yuy2, c.rgb24_to_yuy2);
    EXPECT_EQ(t.resize_pixel24, r.resize_pixel24);
    EXPECT_EQ(t.resize_pixel32_keep4, r.resize_pixel32_keep4);
    EXPECT_EQ(t.resize_pixel32, r.resize_pixel32);
    EXPECT_EQ(t.resize_plane8, r.resize_plane8);
    EXPECT_EQ(t.copy_pixel32, b.copy_pixel32);
    EXPECT_EQ(t.fill_pixel32, b.fill_pixel32);
    EXPECT_EQ(t.split_u16_pairs, b.split_u16_pairs);
    EXPECT_EQ(t.copy_u16, b.copy_u16);
    EXPECT_EQ(t.swap16_inplace, b.swap16_inplace);
    EXPECT_EQ(t.swap24_copy, b.swap24_copy);
    EXPECT_EQ(t.swap16_copy, b.swap16_copy);
    EXPECT_EQ(t.set_u16, b.set_u16);
}

// Every slot of one set, chosen by the processor class; a second installation writes the
// same values.
TEST(PrimitiveSlots, InstalledFromTheProcessorClass)
{
    constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, SSE3 = 1u << 0;
    struct slot_case {
        uint32_t edx, ecx;
        prim_kernel_set set;
    };
    const slot_case cases[] = {
        {MMX | SSE | SSE2, 0, prim_kernel_set::sse2},          // class 9
        {MMX | SSE | SSE2, SSE3, prim_kernel_set::sse3},       // class 10
        {MMX | SSE, 0, prim_kernel_set::default_set},          // class 5
    };
    for (const slot_case& c : cases) {
        proc p;
        p.edx = c.edx;
        p.ecx = c.ecx;
        const cpuid_snapshot s = snapshot(p);
        cpuid_set_override(&s);
        install_kernel_set();
        expect_slots_of(c.set);
        install_kernel_set();
        expect_slots_of(c.set);
        cpuid_set_override(nullptr);
    }
    cpuid_snapshot none{};
    cpuid_set_override(&none);
    install_kernel_set();
    expect_slots_of(prim_kernel_set::default_set);
    cpuid_set_override(nullptr);
}

// The resize slots work through the table as the entry points do.
TEST(PrimitiveSlots, ResizeThroughTheTable)
{
    install_kernel_set();
    const uint8_t src[4] = {10, 20, 30, 40};
    uint8_t dst[16] = {};
    ASSERT_EQ(primitive_slots.resize_plane8(src, {2, 2}, 2, {0, 0, 2, 2}, dst, 4, {4, 4}, 2.0, 2.0, RESIZE_NEAREST),
              PRIM_OK);
    const uint8_t want[16] = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40};
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 16), std::vector<uint8_t>(want, want + 16));
}

}  // namespace
