// The plug-in's property list, exported as data: the record through which the host recognises
// the module as an export module before it calls the entry point.
#include <array>
#include <cstring>

#include "premiere/entry.h"

namespace prem {

namespace {

// The list's bytes, written in the order the host reads them; every number little-endian.
class property_writer {
public:
    constexpr void u16(uint32_t v)
    {
        byte(v);
        byte(v >> 8);
    }
    constexpr void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    // A property: vendor code, key, id 0, the data's length, the data padded to four bytes.
    template <size_t n>
    constexpr void property(const char (&key)[5], const std::array<uint8_t, n>& data)
    {
        u32(fourcc("8BIM"));
        u32(fourcc(key));
        u32(0);
        u32(static_cast<uint32_t>(n));
        for (uint8_t b : data)
            byte(b);
        for (size_t k = n; k % 4 != 0; ++k)
            byte(0);
    }
    constexpr void byte(uint32_t v) { bytes[size++] = static_cast<uint8_t>(v); }

    std::array<uint8_t, 256> bytes{};
    size_t size = 0;
};

constexpr std::array<uint8_t, 4> le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A text preceded by its length byte.
template <size_t n>
constexpr std::array<uint8_t, n> length_prefixed(const char (&text)[n])
{
    std::array<uint8_t, n> out{};
    out[0] = static_cast<uint8_t>(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        out[i + 1] = static_cast<uint8_t>(text[i]);
    return out;
}

constexpr property_writer build()
{
    property_writer w;
    w.u16(1);  // list kind
    w.u32(0);  // version
    w.u32(6);  // properties
    w.property("kind", le32(fourcc("CMPM")));
    w.property("name", length_prefixed("Tamvista MPEG-2"));
    w.property("eMNA", length_prefixed("Tamvista"));
    w.property("ePVR", std::array<uint8_t, 4>{2, 0, 1, 0});  // two 16-bit numbers, 2 and 1
    w.property("eSVR", le32(1));
    w.property("eVER", le32(0x00300000));
    return w;
}

constexpr property_writer list = build();
constexpr std::array<uint8_t, list.size> list_bytes = [] {
    std::array<uint8_t, list.size> out{};
    for (size_t i = 0; i < list.size; ++i)
        out[i] = list.bytes[i];
    return out;
}();

}  // namespace

}  // namespace prem

extern "C" __attribute__((visibility("default"))) const prem::property_list_resource plugin_property_list = {
    prem::fourcc("PIPL"), 16000, 1033, static_cast<uint32_t>(prem::list_bytes.size()), prem::list_bytes.data()};
