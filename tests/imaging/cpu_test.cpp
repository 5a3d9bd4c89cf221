#include "imaging/cpu.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include "tests/imaging/snapshot.h"

using namespace img;
using img_test::proc;
using img_test::snapshot;

namespace {

constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, HTT = 1u << 28;
constexpr uint32_t SSE3 = 1u << 0, SSSE3 = 1u << 9;
constexpr const char* AMD = "AuthenticAMD";

struct class_case {
    const char* what;
    proc p;
    int32_t cls;
    prim_kernel_set set;
};

proc intel(int family, uint32_t edx, uint32_t ecx = 0)
{
    proc p;
    p.family = family;
    p.edx = edx;
    p.ecx = ecx;
    return p;
}
proc with_cores(proc p, int cores)
{
    p.cores = cores;
    return p;
}
proc with_logical(proc p, int logical)
{
    p.logical = logical;
    return p;
}
proc with_long_mode(proc p)
{
    p.long_mode = true;
    return p;
}
proc vendor(proc p, const char* v)
{
    p.vendor = v;
    return p;
}

const prim_kernel_set D = prim_kernel_set::default_set, S2 = prim_kernel_set::sse2, S3 = prim_kernel_set::sse3;
const uint32_t SSE_ALL = MMX | SSE | SSE2;

TEST(CpuClass, EveryClassFromSyntheticRecords)
{
    const class_case cases[] = {
        {"family 5", intel(5, 0), CPU_CLASS_F5, D},
        {"family 5 MMX", intel(5, MMX), CPU_CLASS_F5_MMX, D},
        {"family 6 bare", intel(6, 0), CPU_CLASS_F6, D},
        {"family 6 MMX", intel(6, MMX), CPU_CLASS_F6_MMX, D},
        {"family 6 SSE", intel(6, MMX | SSE), CPU_CLASS_F6_SSE, D},
        {"family 6 SSSE3 without SSE2 is judged by SSE", intel(6, MMX | SSE, SSE3 | SSSE3), CPU_CLASS_F6_SSE, D},
        {"family 6 SSE2", intel(6, SSE_ALL), CPU_CLASS_F6_SSE2, S2},
        {"family 6 SSE3 one core", intel(6, SSE_ALL, SSE3), CPU_CLASS_F6_SSE3, S3},
        {"family 6 SSE3 two cores", with_cores(intel(6, SSE_ALL, SSE3), 2), CPU_CLASS_F6_SSE3_MC, S3},
        {"family 6 SSSE3 two cores", with_cores(intel(6, SSE_ALL, SSE3 | SSSE3), 2), CPU_CLASS_SSSE3, S3},
        {"family 6 SSSE3 four cores", with_cores(intel(6, SSE_ALL, SSE3 | SSSE3), 4), CPU_CLASS_SSSE3_MC, S3},
        // SSSE3 without the SSE3 flag: class 33, but never the SSE3 set.
        {"family 6 SSSE3 without SSE3", intel(6, SSE_ALL, SSSE3), CPU_CLASS_SSSE3, S2},
        {"family 7", intel(7, SSE_ALL, SSE3), CPU_CLASS_F7, D},
        {"family 15 without SSE2", intel(15, MMX | SSE), CPU_CLASS_F15_NO_SSE2, D},
        {"family 15 SSE2", intel(15, SSE_ALL), CPU_CLASS_F15_SSE2, S2},
        {"family 15 SSE2 HTT flag, one logical", with_logical(intel(15, SSE_ALL | HTT), 1), CPU_CLASS_F15_SSE2, S2},
        {"family 15 SSE2 two logical without HTT flag", with_logical(intel(15, SSE_ALL), 2), CPU_CLASS_F15_SSE2, S2},
        {"family 15 SSE2 HTT", with_logical(intel(15, SSE_ALL | HTT), 2), CPU_CLASS_F15_SSE2_HT, S2},
        {"family 15 SSE3", intel(15, SSE_ALL, SSE3), CPU_CLASS_F15_SSE3, S3},
        {"family 15 SSE3 64-bit", with_long_mode(intel(15, SSE_ALL, SSE3)), CPU_CLASS_F15_SSE3_64, S3},
        {"family 15 SSSE3 64-bit two cores", with_cores(with_long_mode(intel(15, SSE_ALL, SSE3 | SSSE3)), 2),
         CPU_CLASS_SSSE3, S3},
        {"family 15 SSSE3 64-bit three cores", with_cores(with_long_mode(intel(15, SSE_ALL, SSE3 | SSSE3)), 3),
         CPU_CLASS_SSSE3_MC, S3},
        {"family 15 SSE3+SSSE3 without long mode", intel(15, SSE_ALL, SSE3 | SSSE3), CPU_CLASS_F15_SSE3, S3},
        {"family 15 SSSE3 without SSE3", intel(15, SSE_ALL, SSSE3), CPU_CLASS_F15_SSSE3, S2},
        {"family 4 SSE2 goes by features", intel(4, SSE_ALL), CPU_CLASS_OTHER_SSE2, S2},
        {"other vendor SSE", vendor(intel(6, MMX | SSE), AMD), CPU_CLASS_OTHER_SSE, D},
        {"other vendor SSE2", vendor(intel(15, SSE_ALL), AMD), CPU_CLASS_OTHER_SSE2, S2},
        {"other vendor SSE3", vendor(intel(15, SSE_ALL, SSE3), AMD), CPU_CLASS_OTHER_SSE3, S3},
        {"other vendor SSSE3 two cores", with_cores(vendor(intel(6, SSE_ALL, SSE3 | SSSE3), AMD), 2),
         CPU_CLASS_SSSE3, S3},
        {"other vendor SSSE3 eight cores", with_cores(vendor(intel(6, SSE_ALL, SSE3 | SSSE3), AMD), 8),
         CPU_CLASS_SSSE3_MC, S3},
        {"other vendor MMX only", vendor(intel(6, MMX), AMD), CPU_CLASS_NONE, D},
    };
    for (const class_case& c : cases) {
        const cpuid_snapshot s = snapshot(c.p);
        EXPECT_EQ(cpu_class(s), c.cls) << c.what;
        EXPECT_EQ(choose_kernel_set(s), c.set) << c.what;
    }
}

TEST(CpuClass, NoCpuidIsClassZeroAndTheDefaultSet)
{
    cpuid_snapshot s = snapshot(intel(6, SSE_ALL, SSE3));
    s.available = false;
    EXPECT_EQ(cpuid_available(s), 0);
    EXPECT_EQ(cpu_core_count(s), 1);
    EXPECT_EQ(cpu_class(s), CPU_CLASS_NONE);
    EXPECT_EQ(choose_kernel_set(s), prim_kernel_set::default_set);
}

TEST(CpuClass, CoreCountNeedsLeafFour)
{
    proc p = with_cores(intel(6, SSE_ALL, SSE3 | SSSE3), 4);
    EXPECT_EQ(cpuid_core_count(snapshot(p)), 4);
    p.max_leaf = 3;
    EXPECT_EQ(cpuid_core_count(snapshot(p)), 1);
    EXPECT_EQ(cpu_class(snapshot(p)), CPU_CLASS_SSSE3);
    // The highest leaf is compared as a signed number.
    p.max_leaf = 0x80000004u;
    EXPECT_EQ(cpuid_core_count(snapshot(p)), 1);
    p.max_leaf = 0x0B;
    p.cores = 64;
    EXPECT_EQ(cpuid_core_count(snapshot(p)), 64);
}

TEST(CpuClass, FeatureRecordFields)
{
    proc p = with_logical(with_long_mode(intel(6, SSE_ALL | HTT, SSE3 | SSSE3)), 2);
    cpuid_snapshot s = snapshot(p);
    s.leaf1.eax = 0x000306A9;  // extended model 3 is not used
    s.leaf2 = {0x665B5001, 0, 0, 0x007A7000};
    cpu_feature_record f;
    cpu_features(s, &f);
    EXPECT_EQ(f.family, 6);
    EXPECT_EQ(f.model, 0xA);
    EXPECT_EQ(f.stepping, 9);
    EXPECT_EQ(f.feature_word, static_cast<int32_t>(SSE_ALL | HTT));
    EXPECT_EQ(f.cache_descriptors_a, 0x665B5001);
    EXPECT_EQ(f.cache_descriptors_d, 0x007A7000);
    EXPECT_EQ(f.mmx + f.sse + f.sse2 + f.sse3 + f.ssse3 + f.multi_logical + f.long_mode, 7);
    EXPECT_EQ(f.core_count, 1);

    // Long mode counts only when the extended leaf exists.
    s.ext0.eax = 0x80000000u;
    cpu_features(s, &f);
    EXPECT_EQ(f.long_mode, 0);
    // An extended family does not change the base family field.
    s.leaf1.eax = 0x00100F00;
    cpu_features(s, &f);
    EXPECT_EQ(f.family, 15);
}

TEST(CpuClass, VendorString)
{
    EXPECT_EQ(is_genuine_intel(snapshot(intel(6, 0))), 1);
    EXPECT_EQ(is_genuine_intel(snapshot(vendor(intel(6, 0), AMD))), 0);
    EXPECT_EQ(is_genuine_intel(snapshot(vendor(intel(6, 0), "GenuineIntex"))), 0);
}

// The kernel set of every class code, by the classes' own table: 6, 7, 9 and 65 take the SSE2
// set; 8, 10, 11, 32, 33, 34 and 66 the SSE3 set; every other code the default set. One change
// from that table: class 67, family 15 with SSSE3 but without SSE3, takes the SSE2 set, since the
// SSE3 set's copy loads with an SSE3 instruction that processor lacks.
TEST(CpuClass, KernelSetOfEveryCode)
{
    const std::set<int32_t> sse2{6, 7, 9, 65}, sse3{8, 10, 11, 32, 33, 34, 66};
    constexpr int32_t ssse3_without_sse3 = 67;
    for (int32_t cls = -2; cls < 130; ++cls) {
        prim_kernel_set want = sse2.count(cls) ? S2 : sse3.count(cls) ? S3 : D;
        if (cls == ssse3_without_sse3)
            want = S2;
        EXPECT_EQ(kernel_set_of_class(cls), want) << cls;
    }
    for (int32_t cls : {INT32_MIN, 1 << 16, INT32_MAX})
        EXPECT_EQ(kernel_set_of_class(cls), D) << cls;
    EXPECT_STREQ(kernel_set_name(prim_kernel_set::default_set), "default");
    EXPECT_STREQ(kernel_set_name(prim_kernel_set::sse3), "SSE3");
}

TEST(CpuClass, ThisProcessorAndTheOverride)
{
    const cpuid_snapshot live = cpuid_snapshot_read();
    EXPECT_TRUE(live.available);
    EXPECT_EQ(cpu_class(), cpu_class(live));
    cpu_feature_record f;
    cpu_features(live, &f);
    EXPECT_EQ(f.sse2, 1);  // every x86-64 processor
    EXPECT_NE(choose_kernel_set(), prim_kernel_set::default_set);

    const cpuid_snapshot fake = snapshot(intel(6, SSE_ALL));
    cpuid_set_override(&fake);
    EXPECT_EQ(cpu_class(), CPU_CLASS_F6_SSE2);
    EXPECT_EQ(choose_kernel_set(), prim_kernel_set::sse2);
    cpuid_set_override(nullptr);
    EXPECT_EQ(cpu_class(), cpu_class(live));
}

struct cache_case {
    uint8_t descriptor;
    int32_t bytes;
};

TEST(CacheSize, EveryDescriptorOfTheTable)
{
    constexpr int32_t K = 1024, M = 1024 * 1024;
    const cache_case cases[] = {
        {0x4D, 16 * M}, {0x4C, 12 * M}, {0x4B, 8 * M}, {0x47, 8 * M}, {0x4A, 6 * M}, {0x49, 4 * M}, {0x29, 4 * M},
        {0x46, 4 * M},  {0x25, 2 * M},  {0x7D, 2 * M}, {0x85, 2 * M}, {0x45, 2 * M}, {0x23, 1 * M}, {0x87, 1 * M},
        {0x7C, 1 * M},  {0x78, 1 * M},  {0x84, 1 * M}, {0x44, 1 * M}, {0x22, 512 * K}, {0x7B, 512 * K},
        {0x86, 512 * K}, {0x3E, 512 * K}, {0x7F, 512 * K}, {0x83, 512 * K}, {0x43, 512 * K},
    };
    ASSERT_EQ(cache_descriptor_table[2 * cache_descriptor_count], 0);
    for (int i = 0; i < cache_descriptor_count; ++i) {
        EXPECT_EQ(cache_descriptor_table[2 * i], cases[i].descriptor) << i;
        // Alone in any register (in EAX above the repeat count).
        for (int reg = 0; reg < 4; ++reg) {
            cpuid_snapshot s = snapshot(intel(6, 0));
            uint32_t* regs[4] = {&s.leaf2.eax, &s.leaf2.ebx, &s.leaf2.ecx, &s.leaf2.edx};
            s.leaf2.eax = 0x01;
            *regs[reg] |= static_cast<uint32_t>(cases[i].descriptor) << (reg == 0 ? 16 : 8);
            EXPECT_EQ(cache_size_from_cpuid(s), cases[i].bytes) << std::hex << int(cases[i].descriptor) << " reg " << reg;
        }
    }
}

TEST(CacheSize, LookupRules)
{
    auto with_leaf2 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, const char* v = "GenuineIntel") {
        cpuid_snapshot s = snapshot(vendor(intel(6, 0), v));
        s.leaf2 = {a, b, c, d};
        return s;
    };
    constexpr int32_t M = 1024 * 1024;
    // The largest listed cache wins, whatever the byte order.
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x43490001, 0, 0, 0)), 4 * M);
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x00000001, 0x0000002C, 0x7D000043, 0)), 2 * M);
    // Other vendors, a repeat count other than 1, and registers with bit 31 set give nothing.
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x49000001, 0, 0, 0, "AuthenticAMD")), -1);
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x49000002, 0, 0, 0)), -1);
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x00000001, 0, 0, 0x80000049)), -1);
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x80490001, 0, 0, 0x00000043)), 512 * 1024);
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x00000001, 0, 0, 0)), -1);
    // Descriptors that say "look elsewhere" or name other caches.
    EXPECT_EQ(cache_size_from_cpuid(with_leaf2(0x00FF0001, 0x000000F0, 0, 0)), -1);

    const cpuid_snapshot fake = with_leaf2(0x7D000001, 0, 0, 0);
    cpuid_set_override(&fake);
    EXPECT_EQ(cache_size_from_cpuid(), 2 * M);
    cpuid_set_override(nullptr);
}

}  // namespace
