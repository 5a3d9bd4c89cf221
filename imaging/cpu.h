// Processor classification of the image primitives and the choice of their kernel set.
//
// Everything here is a pure function of a cpuid_snapshot, the registers of the CPUID leaves
// the classification and the cache lookup read, so that any processor can be described by a
// made-up snapshot. The no-argument forms read this processor (or the test override).
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace img {

struct cpuid_snapshot {
    bool available;          // the processor has the CPUID instruction
    plat::cpuid_regs leaf0;  // highest standard leaf, vendor string
    plat::cpuid_regs leaf1;  // signature and feature flags
    plat::cpuid_regs leaf2;  // cache descriptors
    plat::cpuid_regs leaf4;  // deterministic cache parameters, sub-leaf 0 (core count)
    plat::cpuid_regs ext0;   // leaf 0x80000000: highest extended leaf
    plat::cpuid_regs ext1;   // leaf 0x80000001: extended feature flags
};

// The registers of this processor, or the override when one is set.
cpuid_snapshot cpuid_snapshot_read();
// Replaces what cpuid_snapshot_read, cpu_class() and cache_size_from_cpuid() see, until
// cleared with null. For tests; set it before any primitive runs on another thread.
void cpuid_set_override(const cpuid_snapshot* snapshot);

// Sixteen int32 fields; flags hold 1 or 0.
struct cpu_feature_record {
    int32_t family;                // base family, signature bits 11-8
    int32_t stepping;              // signature bits 3-0
    int32_t model;                 // base model, signature bits 7-4
    int32_t unused4;
    int32_t feature_word;          // leaf 1 EDX
    int32_t cache_descriptors_a;   // leaf 2 EAX
    int32_t cache_descriptors_d;   // leaf 2 EDX
    int32_t mmx;
    int32_t unused9;
    int32_t sse;
    int32_t sse2;
    int32_t multi_logical;         // HTT flag and more than one logical processor
    int32_t sse3;
    int32_t long_mode;
    int32_t ssse3;
    int32_t core_count;            // cpuid_core_count
};
static_assert(sizeof(cpu_feature_record) == 64);

int32_t cpuid_available(const cpuid_snapshot& s);
int32_t cpuid_core_count(const cpuid_snapshot& s);
int32_t cpu_core_count(const cpuid_snapshot& s);
int32_t is_genuine_intel(const cpuid_snapshot& s);
void cpu_features(const cpuid_snapshot& s, cpu_feature_record* record);

constexpr int32_t CPU_CLASS_NONE = 0;
constexpr int32_t CPU_CLASS_F5 = 1;
constexpr int32_t CPU_CLASS_F5_MMX = 2;
constexpr int32_t CPU_CLASS_F6 = 3;
constexpr int32_t CPU_CLASS_F6_MMX = 4;
constexpr int32_t CPU_CLASS_F6_SSE = 5;
constexpr int32_t CPU_CLASS_F15_SSE2 = 6;
constexpr int32_t CPU_CLASS_F15_SSE2_HT = 7;
constexpr int32_t CPU_CLASS_F15_SSE3 = 8;
constexpr int32_t CPU_CLASS_F6_SSE2 = 9;
constexpr int32_t CPU_CLASS_F6_SSE3 = 10;
constexpr int32_t CPU_CLASS_F6_SSE3_MC = 11;
constexpr int32_t CPU_CLASS_F7 = 16;
constexpr int32_t CPU_CLASS_F15_NO_SSE2 = 17;
constexpr int32_t CPU_CLASS_F15_SSE3_64 = 32;
constexpr int32_t CPU_CLASS_SSSE3 = 33;
constexpr int32_t CPU_CLASS_SSSE3_MC = 34;
constexpr int32_t CPU_CLASS_OTHER_SSE = 64;
constexpr int32_t CPU_CLASS_OTHER_SSE2 = 65;
constexpr int32_t CPU_CLASS_OTHER_SSE3 = 66;
constexpr int32_t CPU_CLASS_F15_SSSE3 = 67;

// The processor class of a snapshot; cpu_class() classifies this processor afresh each call.
int32_t cpu_class(const cpuid_snapshot& s);
int32_t cpu_class();

// The three builds of every primitive.
enum class prim_kernel_set : int32_t { default_set = 0, sse2 = 1, sse3 = 2 };
const char* kernel_set_name(prim_kernel_set set);
// A set's place in the per-set tables (default, SSE2, SSE3); any other value is the default set.
constexpr int kernel_set_index(prim_kernel_set set)
{
    return set == prim_kernel_set::sse2 ? 1 : set == prim_kernel_set::sse3 ? 2 : 0;
}

// The kernel set a class stands for: 6, 7, 9, 65 and 67 the SSE2 set (67 has SSSE3 but no
// SSE3); 8, 10, 11, 32, 33, 34 and 66 the SSE3 set; every other class the default set.
prim_kernel_set kernel_set_of_class(int32_t cls);
// The set the primitives use: the class's set, never one whose instructions the processor
// lacks (a class-33/34 processor without the SSE3 flag gets the SSE2 set). Every user of the
// primitives chooses through this, once, at start-up.
prim_kernel_set choose_kernel_set(const cpuid_snapshot& s);
prim_kernel_set choose_kernel_set();

// Descriptor byte and size code pairs, largest cache first, ended by a zero byte. A size code
// holds a multiplier in its upper and an exponent in its lower four bits:
// bytes = multiplier << (exponent + 18).
constexpr int cache_descriptor_count = 25;
extern const uint8_t cache_descriptor_table[2 * cache_descriptor_count + 1];

// The largest cache that the leaf-2 descriptors name, in bytes, or -1 when the processor is
// not Intel's or no descriptor is in the table. The SSE kernels stream only when it is known.
int32_t cache_size_from_cpuid(const cpuid_snapshot& s);
int32_t cache_size_from_cpuid();

}  // namespace img
