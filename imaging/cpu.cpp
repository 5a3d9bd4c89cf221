/*
 * Reads the CPUID registers the image primitives need into a snapshot, or returns a test override
 * kept under a mutex. Everything else is worked out from that snapshot alone: feature flags, core
 * count, vendor, a processor class, and from the class a kernel set. choose_kernel_set maps the
 * class to a set, then steps down from SSE3 to SSE2 to the default set while the snapshot lacks
 * the needed flag. cache_size_from_cpuid matches the leaf-2 descriptor bytes against the table in
 * table order, so the first table entry that any descriptor matches is the one returned.
 */
#include "imaging/cpu.h"

#include <cstring>
#include <mutex>

namespace img {

namespace {

// The override state; g_override_on and g_override are only read or written while this lock is
// held.
std::mutex g_override_lock;
bool g_override_on = false;
cpuid_snapshot g_override{};

// Copies under the lock so a concurrent cpuid_set_override never gives a half-written snapshot;
// out is left untouched when no override is set.
bool override_copy(cpuid_snapshot* out)
{
    std::lock_guard<std::mutex> held(g_override_lock);
    if (g_override_on)
        *out = g_override;
    return g_override_on;
}

int32_t bit(uint32_t word, int n)
{
    return static_cast<int32_t>((word >> n) & 1u);
}

}  // namespace

cpuid_snapshot cpuid_snapshot_read()
{
    cpuid_snapshot s{};
    if (override_copy(&s))
        return s;
    // Every x86-64 processor has CPUID.
    s.available = true;
    s.leaf0 = plat::cpuid(0);
    s.leaf1 = plat::cpuid(1);
    s.leaf2 = plat::cpuid(2);
    s.leaf4 = plat::cpuid(4, 0);
    s.ext0 = plat::cpuid(0x80000000u);
    s.ext1 = plat::cpuid(0x80000001u);
    return s;
}

void cpuid_set_override(const cpuid_snapshot* snapshot)
{
    std::lock_guard<std::mutex> held(g_override_lock);
    // Null only clears the flag; the old snapshot stays in g_override but is ignored.
    g_override_on = snapshot != nullptr;
    if (snapshot)
        g_override = *snapshot;
}

int32_t cpuid_available(const cpuid_snapshot& s)
{
    return s.available ? 1 : 0;
}

int32_t cpuid_core_count(const cpuid_snapshot& s)
{
    // The highest standard leaf is compared as a signed number, so a garbage value with the
    // top bit set counts as "no leaf 4".
    if (static_cast<int32_t>(s.leaf0.eax) >= 4)
        return static_cast<int32_t>(s.leaf4.eax >> 26) + 1;
    return 1;
}

int32_t cpu_core_count(const cpuid_snapshot& s)
{
    return cpuid_available(s) ? cpuid_core_count(s) : 1;
}

int32_t is_genuine_intel(const cpuid_snapshot& s)
{
    // Leaf 0 spells the vendor in the register order EBX, EDX, ECX, hence this copy order.
    char vendor[12];
    std::memcpy(vendor, &s.leaf0.ebx, 4);
    std::memcpy(vendor + 4, &s.leaf0.edx, 4);
    std::memcpy(vendor + 8, &s.leaf0.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

void cpu_features(const cpuid_snapshot& s, cpu_feature_record* r)
{
    *r = cpu_feature_record{};
    const uint32_t signature = s.leaf1.eax;
    const uint32_t edx = s.leaf1.edx;
    const uint32_t ecx = s.leaf1.ecx;
    // Base fields only, with no extended family or model added: signature 0x6F6 gives family 6,
    // model 15, stepping 6.
    r->family = static_cast<int32_t>((signature >> 8) & 0xF);
    r->stepping = static_cast<int32_t>(signature & 0xF);
    r->model = static_cast<int32_t>((signature >> 4) & 0xF);
    r->feature_word = static_cast<int32_t>(edx);
    r->mmx = bit(edx, 23);
    r->sse = bit(edx, 25);
    r->sse2 = bit(edx, 26);
    const uint32_t logical = (s.leaf1.ebx >> 16) & 0xFF;
    // The logical count is leaf 1 EBX bits 23-16; the flag needs both HTT and a count above one.
    r->multi_logical = (bit(edx, 28) && logical > 1) ? 1 : 0;
    r->sse3 = bit(ecx, 0);
    r->ssse3 = bit(ecx, 9);
    // ext1 is trusted only when the highest extended leaf reaches 0x80000001; otherwise long_mode
    // stays 0.
    r->long_mode = s.ext0.eax >= 0x80000001u ? bit(s.ext1.edx, 29) : 0;
    r->core_count = cpuid_core_count(s);
    r->cache_descriptors_a = static_cast<int32_t>(s.leaf2.eax);
    r->cache_descriptors_d = static_cast<int32_t>(s.leaf2.edx);
}

int32_t cpu_class(const cpuid_snapshot& s)
{
    if (!cpuid_available(s))
        return CPU_CLASS_NONE;
    cpu_feature_record f;
    cpu_features(s, &f);
    const int32_t cores = cpu_core_count(s);
    // Shared by the Intel family paths and the generic ladder; more than two cores selects the
    // multi-core class.
    const int32_t ssse3_class = cores > 2 ? CPU_CLASS_SSSE3_MC : CPU_CLASS_SSSE3;
    // Only Intel families 5, 6, 7 and 15 get their own classes; any other family or vendor falls
    // through to the flag ladder below.
    if (is_genuine_intel(s)) {
        switch (f.family) {
        case 7:
            return CPU_CLASS_F7;
        case 15:
            if (!f.sse2)
                return CPU_CLASS_F15_NO_SSE2;
            if (f.sse3) {
                if (!f.long_mode)
                    return CPU_CLASS_F15_SSE3;
                return f.ssse3 ? ssse3_class : CPU_CLASS_F15_SSE3_64;
            }
            if (f.ssse3)
                return CPU_CLASS_F15_SSSE3;
            return f.multi_logical ? CPU_CLASS_F15_SSE2_HT : CPU_CLASS_F15_SSE2;
        case 5:
            return f.mmx ? CPU_CLASS_F5_MMX : CPU_CLASS_F5;
        case 6:
            if (f.sse2) {
                if (f.ssse3)
                    return ssse3_class;
                if (!f.sse3)
                    return CPU_CLASS_F6_SSE2;
                // The multi-core threshold here is more than one core, unlike the more-than-two of
                // ssse3_class.
                return cores > 1 ? CPU_CLASS_F6_SSE3_MC : CPU_CLASS_F6_SSE3;
            }
            if (f.sse)
                return CPU_CLASS_F6_SSE;
            return f.mmx ? CPU_CLASS_F6_MMX : CPU_CLASS_F6;
        default:
            break;
        }
    }
    // Highest flag wins: SSSE3, then SSE3, SSE2, SSE.
    if (f.ssse3)
        return ssse3_class;
    if (f.sse3)
        return CPU_CLASS_OTHER_SSE3;
    if (f.sse2)
        return CPU_CLASS_OTHER_SSE2;
    if (f.sse)
        return CPU_CLASS_OTHER_SSE;
    return CPU_CLASS_NONE;
}

int32_t cpu_class()
{
    return cpu_class(cpuid_snapshot_read());
}

const char* kernel_set_name(prim_kernel_set set)
{
    switch (set) {
    case prim_kernel_set::sse2:
        return "SSE2";
    case prim_kernel_set::sse3:
        return "SSE3";
    default:
        return "default";
    }
}

prim_kernel_set kernel_set_of_class(int32_t cls)
{
    switch (cls) {
    case CPU_CLASS_F15_SSE2:
    case CPU_CLASS_F15_SSE2_HT:
    case CPU_CLASS_F6_SSE2:
    case CPU_CLASS_OTHER_SSE2:
    case CPU_CLASS_F15_SSSE3:
        return prim_kernel_set::sse2;
    case CPU_CLASS_F15_SSE3:
    case CPU_CLASS_F6_SSE3:
    case CPU_CLASS_F6_SSE3_MC:
    case CPU_CLASS_F15_SSE3_64:
    case CPU_CLASS_SSSE3:
    case CPU_CLASS_SSSE3_MC:
    case CPU_CLASS_OTHER_SSE3:
        return prim_kernel_set::sse3;
    default:
        return prim_kernel_set::default_set;
    }
}

prim_kernel_set choose_kernel_set(const cpuid_snapshot& s)
{
    // E.g. class 33 with the SSE3 flag clear maps to the SSE3 set, drops to SSE2, and drops to the
    // default set if SSE2 is also clear.
    prim_kernel_set set = kernel_set_of_class(cpu_class(s));
    if (set == prim_kernel_set::default_set)
        return set;
    cpu_feature_record f;
    cpu_features(s, &f);
    if (set == prim_kernel_set::sse3 && !f.sse3)
        set = prim_kernel_set::sse2;
    if (set == prim_kernel_set::sse2 && !f.sse2)
        set = prim_kernel_set::default_set;
    return set;
}

prim_kernel_set choose_kernel_set()
{
    return choose_kernel_set(cpuid_snapshot_read());
}

const uint8_t cache_descriptor_table[2 * cache_descriptor_count + 1] = {
    0x4D, 0x16, 0x4C, 0x34, 0x4B, 0x15, 0x47, 0x15, 0x4A, 0x33,  // 16, 12, 8, 8, 6 MB
    0x49, 0x14, 0x29, 0x14, 0x46, 0x14,                          // 4 MB
    0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13,              // 2 MB
    0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12,  // 1 MB
    0x22, 0x11, 0x7B, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11,  // 512 KB
    0x00,
};

int32_t cache_size_from_cpuid(const cpuid_snapshot& s)
{
    if (!is_genuine_intel(s))
        return -1;
    // The low byte of EAX says how often leaf 2 must run to see every descriptor; only the
    // single-run form is understood.
    if ((s.leaf2.eax & 0xFF) != 1)
        return -1;
    // At most 15 bytes: four registers of four bytes, less EAX's low byte, which is the run count.
    uint8_t bytes[15];
    int count = 0;
    const uint32_t regs[4] = {s.leaf2.eax, s.leaf2.ebx, s.leaf2.ecx, s.leaf2.edx};
    for (int r = 0; r < 4; ++r) {
        // Bit 31 set marks a register without descriptors.
        if (regs[r] == 0 || (regs[r] >> 31) != 0)
            continue;
        // EAX starts at byte 1 so that its run count is never matched as a descriptor.
        for (int b = r == 0 ? 1 : 0; b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(regs[r] >> (8 * b));
    }
    if (count == 0)
        return -1;
    // Outer loop over the table, so table order rather than register order decides which match
    // wins. For example, a size code of 0x14 gives 1 << (4 + 18) = 4194304 bytes.
    for (const uint8_t* e = cache_descriptor_table; e[0] != 0; e += 2) {
        for (int i = 0; i < count; ++i) {
            if (bytes[i] == e[0])
                return static_cast<int32_t>((e[1] >> 4) << ((e[1] & 0xF) + 18));
        }
    }
    return -1;
}

int32_t cache_size_from_cpuid()
{
    // Zero-initialised, so the leaves not read below stay zero.
    cpuid_snapshot s{};
    if (!override_copy(&s)) {
        // Only the two leaves the lookup needs: it runs inside large copies and fills.
        s.available = true;
        s.leaf0 = plat::cpuid(0);
        s.leaf2 = plat::cpuid(2);
    }
    return cache_size_from_cpuid(s);
}

}  // namespace img
