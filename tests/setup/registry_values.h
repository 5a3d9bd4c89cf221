// Registry values as the setup tests set and read them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

namespace registry_values {

inline void set_text(plat::reg_key root, const char* key, const char* name, const std::string& value)
{
    plat::reg_key k;
    ASSERT_EQ(plat::reg_create_key(root, key, plat::key_write, &k), 0);
    ASSERT_EQ(plat::reg_set_sz(k, name, value.c_str()), 0);
    plat::reg_close_key(k);
}

inline void set_number(plat::reg_key root, const char* key, const char* name, uint32_t value)
{
    plat::reg_key k;
    ASSERT_EQ(plat::reg_create_key(root, key, plat::key_write, &k), 0);
    ASSERT_EQ(plat::reg_set_dword(k, name, value), 0);
    plat::reg_close_key(k);
}

// The text, or "(no key)" or "(no value)".
inline std::string text(plat::reg_key root, const char* key, const char* name)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return "(no key)";
    char buffer[512] = {};
    uint32_t size = sizeof buffer;
    const int result = plat::reg_query_value(k, name, nullptr, buffer, &size);
    plat::reg_close_key(k);
    return result == 0 ? buffer : "(no value)";
}

inline bool key_exists(plat::reg_key root, const char* key)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return false;
    plat::reg_close_key(k);
    return true;
}

}  // namespace registry_values
