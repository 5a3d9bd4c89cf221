#include "imaging/alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/prims.h"

using namespace img;

namespace {

// Allocation hooks that record what they are asked and can refuse.
struct recorder {
    static inline std::vector<size_t> asked;
    static inline std::vector<void*> given;
    static inline std::vector<void*> released;
    static inline bool refuse = false;
    static void* allocate(size_t n)
    {
        asked.push_back(n);
        void* p = refuse ? nullptr : std::malloc(n);
        given.push_back(p);
        return p;
    }
    static void release(void* p)
    {
        released.push_back(p);
        std::free(p);
    }
    static void reset()
    {
        asked.clear(), given.clear(), released.clear();
        refuse = false;
    }
};

const alloc_hooks recording_hooks = {recorder::allocate, std::calloc, std::realloc, recorder::release};

class AlignedAlloc : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder::reset();
        alloc_hooks_set_override(&recording_hooks);
    }
    void TearDown() override { alloc_hooks_set_override(nullptr); }
};

using alloc_fn = void* (*)(int32_t);
struct allocator_case {
    const char* name;
    alloc_fn fn;
    size_t unit;
};
const allocator_case allocators[] = {
    {"u8", aligned_alloc_u8, 1},           {"u16", aligned_alloc_u16, 2},           {"u32", aligned_alloc_u32, 4},
    {"u8 sse3", aligned_alloc_u8_sse3, 1}, {"u16 sse3", aligned_alloc_u16_sse3, 2}, {"u32 sse3", aligned_alloc_u32_sse3, 4},
};

TEST_F(AlignedAlloc, LayoutOfEveryAllocator)
{
    for (const allocator_case& a : allocators) {
        for (int32_t n : {1, 2, 3, 31, 32, 33, 1000, 65537}) {
            recorder::reset();
            void* p = a.fn(n);
            ASSERT_NE(p, nullptr) << a.name;
            ASSERT_EQ(recorder::asked.size(), 1u);
            EXPECT_EQ(recorder::asked[0], n * a.unit + aligned_alloc_header) << a.name << " " << n;
            const uintptr_t payload = reinterpret_cast<uintptr_t>(p);
            const uintptr_t raw = reinterpret_cast<uintptr_t>(recorder::given[0]);
            EXPECT_EQ(payload % 32, 0u) << a.name;
            // The full 64-bit raw address sits in the 8 bytes before the payload, which lies
            // inside the raw block.
            void* stored;
            std::memcpy(&stored, static_cast<uint8_t*>(p) - 8, 8);
            EXPECT_EQ(stored, recorder::given[0]);
            EXPECT_GE(payload - raw, 8u);
            EXPECT_LE(payload - raw, 39u);
            EXPECT_LE(payload + n * a.unit, raw + recorder::asked[0]);
            std::memset(p, 0xCD, n * a.unit);
            aligned_free(p);
            ASSERT_EQ(recorder::released.size(), 1u);
            EXPECT_EQ(recorder::released[0], recorder::given[0]);
        }
    }
}

TEST_F(AlignedAlloc, RefusalsReturnNull)
{
    for (const allocator_case& a : allocators) {
        recorder::reset();
        // Counts of 0 or less, and raw sizes beyond a signed 32-bit count, never reach the
        // allocator.
        EXPECT_EQ(a.fn(0), nullptr);
        EXPECT_EQ(a.fn(-5), nullptr);
        EXPECT_EQ(a.fn(INT32_MIN), nullptr);
        const int32_t too_many = static_cast<int32_t>((INT32_MAX - aligned_alloc_header) / a.unit) + 1;
        EXPECT_EQ(a.fn(too_many), nullptr) << a.name;
        EXPECT_TRUE(recorder::asked.empty()) << a.name;
        // The largest count that fits does reach it.
        recorder::refuse = true;
        EXPECT_EQ(a.fn(too_many - 1), nullptr);
        ASSERT_EQ(recorder::asked.size(), 1u);
        EXPECT_LE(recorder::asked[0], static_cast<size_t>(INT32_MAX));
        EXPECT_GT(recorder::asked[0] + a.unit, static_cast<size_t>(INT32_MAX));
    }
    aligned_free(nullptr);
    EXPECT_TRUE(recorder::released.empty());
}

TEST_F(AlignedAlloc, EachKernelSetHasItsAllocators)
{
    EXPECT_EQ(buffer_ops_for(prim_kernel_set::default_set).aligned_alloc_u16, &aligned_alloc_u16);
    EXPECT_EQ(buffer_ops_for(prim_kernel_set::sse2).aligned_alloc_u32, &aligned_alloc_u32);
    EXPECT_EQ(buffer_ops_for(prim_kernel_set::sse3).aligned_alloc_u8, &aligned_alloc_u8_sse3);
}

}  // namespace
