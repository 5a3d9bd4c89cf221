// Processor facts the engine and the primitives start from, each replaceable by a test.
#pragma once
#include <cstdint>

namespace plat {

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

// Raw CPUID of a leaf and sub-leaf; all zero for a leaf above the processor's highest.
cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf = 0);

struct cpu_facts {
    bool sse;
    bool sse2;
    int processors;   // processors this process may use, at least 1
    bool nt_family;   // the thread and wait services of the NT family are present (always here)
};

// What the processor and the process allow, or the test override when one is set.
cpu_facts cpu_query();

// Replaces the answer of cpu_query until cleared with null.
void cpu_set_override(const cpu_facts* facts);

}  // namespace plat
