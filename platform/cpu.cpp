#include "platform/cpu.h"

#include <cpuid.h>
#include <sched.h>

#include <atomic>
#include <mutex>

namespace plat {

namespace {
std::mutex g_override_lock;
bool g_override_on = false;
cpu_facts g_override{};
}  // namespace

cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf)
{
    cpuid_regs r{0, 0, 0, 0};
    const uint32_t highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (highest == 0 || leaf > highest)
        return r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

cpu_facts cpu_query()
{
    {
        std::lock_guard<std::mutex> held(g_override_lock);
        if (g_override_on)
            return g_override;
    }
    cpu_facts f{};
    const cpuid_regs r1 = cpuid(1);
    f.sse = (r1.edx >> 25) & 1;
    f.sse2 = (r1.edx >> 26) & 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    f.processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    if (f.processors < 1)
        f.processors = 1;
    f.nt_family = true;
    return f;
}

void cpu_set_override(const cpu_facts* facts)
{
    std::lock_guard<std::mutex> held(g_override_lock);
    g_override_on = facts != nullptr;
    if (facts)
        g_override = *facts;
}

}  // namespace plat
