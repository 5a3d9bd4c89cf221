// Each kernel set's named row kernels in one record, so that a test can run a case over the
// three sets (and the x87 set apart).
#pragma once
#include "imaging/rowfilters/rowfilters.h"

namespace img_test {

struct row_kernels {
    const char* name;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c4_u8) linear_hpass_c4_u8;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c3_u8) linear_hpass_c3_u8;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c1_u8) linear_hpass_c1_u8;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_u8) linear_vpass_u8;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_keep4_u8) linear_vpass_keep4_u8;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c4_u16) linear_hpass_c4_u16;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c3_u16) linear_hpass_c3_u16;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c1_u16) linear_hpass_c1_u16;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_u16) linear_vpass_u16;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_keep4_u16) linear_vpass_keep4_u16;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c4_f32) linear_hpass_c4_f32;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c3_f32) linear_hpass_c3_f32;
    decltype(&img::rowfilters::default_set::resize_linear_hpass_c1_f32) linear_hpass_c1_f32;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_f32) linear_vpass_f32;
    decltype(&img::rowfilters::default_set::resize_linear_vpass_keep4_f32) linear_vpass_keep4_f32;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c4_u8) cubic_hpass_c4_u8;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c3_u8) cubic_hpass_c3_u8;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c1_u8) cubic_hpass_c1_u8;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_u8) cubic_vpass_u8;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_keep4_u8) cubic_vpass_keep4_u8;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c4_u16) cubic_hpass_c4_u16;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c3_u16) cubic_hpass_c3_u16;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c1_u16) cubic_hpass_c1_u16;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_u16) cubic_vpass_u16;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_keep4_u16) cubic_vpass_keep4_u16;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c4_f32) cubic_hpass_c4_f32;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c3_f32) cubic_hpass_c3_f32;
    decltype(&img::rowfilters::default_set::resize_cubic_hpass_c1_f32) cubic_hpass_c1_f32;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_f32) cubic_vpass_f32;
    decltype(&img::rowfilters::default_set::resize_cubic_vpass_keep4_f32) cubic_vpass_keep4_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c4_u8) lanczos3_hpass_c4_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c3_u8) lanczos3_hpass_c3_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c1_u8) lanczos3_hpass_c1_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c4_u8) lanczos3_hpass_inner_c4_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c3_u8) lanczos3_hpass_inner_c3_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c1_u8) lanczos3_hpass_inner_c1_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_u8) lanczos3_vpass_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_keep4_u8) lanczos3_vpass_keep4_u8;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c4_u16) lanczos3_hpass_c4_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c3_u16) lanczos3_hpass_c3_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c1_u16) lanczos3_hpass_c1_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c4_u16) lanczos3_hpass_inner_c4_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c3_u16) lanczos3_hpass_inner_c3_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c1_u16) lanczos3_hpass_inner_c1_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_u16) lanczos3_vpass_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_keep4_u16) lanczos3_vpass_keep4_u16;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c4_f32) lanczos3_hpass_c4_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c3_f32) lanczos3_hpass_c3_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_c1_f32) lanczos3_hpass_c1_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c4_f32) lanczos3_hpass_inner_c4_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c3_f32) lanczos3_hpass_inner_c3_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_hpass_inner_c1_f32) lanczos3_hpass_inner_c1_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_f32) lanczos3_vpass_f32;
    decltype(&img::rowfilters::default_set::resize_lanczos3_vpass_keep4_f32) lanczos3_vpass_keep4_f32;
};

#define TAM_ROW_KERNELS(ns, label) \
    row_kernels { label, &ns::resize_linear_hpass_c4_u8, &ns::resize_linear_hpass_c3_u8, &ns::resize_linear_hpass_c1_u8, &ns::resize_linear_vpass_u8, &ns::resize_linear_vpass_keep4_u8, &ns::resize_linear_hpass_c4_u16, &ns::resize_linear_hpass_c3_u16, &ns::resize_linear_hpass_c1_u16, &ns::resize_linear_vpass_u16, &ns::resize_linear_vpass_keep4_u16, &ns::resize_linear_hpass_c4_f32, &ns::resize_linear_hpass_c3_f32, &ns::resize_linear_hpass_c1_f32, &ns::resize_linear_vpass_f32, &ns::resize_linear_vpass_keep4_f32, &ns::resize_cubic_hpass_c4_u8, &ns::resize_cubic_hpass_c3_u8, &ns::resize_cubic_hpass_c1_u8, &ns::resize_cubic_vpass_u8, &ns::resize_cubic_vpass_keep4_u8, &ns::resize_cubic_hpass_c4_u16, &ns::resize_cubic_hpass_c3_u16, &ns::resize_cubic_hpass_c1_u16, &ns::resize_cubic_vpass_u16, &ns::resize_cubic_vpass_keep4_u16, &ns::resize_cubic_hpass_c4_f32, &ns::resize_cubic_hpass_c3_f32, &ns::resize_cubic_hpass_c1_f32, &ns::resize_cubic_vpass_f32, &ns::resize_cubic_vpass_keep4_f32, &ns::resize_lanczos3_hpass_c4_u8, &ns::resize_lanczos3_hpass_c3_u8, &ns::resize_lanczos3_hpass_c1_u8, &ns::resize_lanczos3_hpass_inner_c4_u8, &ns::resize_lanczos3_hpass_inner_c3_u8, &ns::resize_lanczos3_hpass_inner_c1_u8, &ns::resize_lanczos3_vpass_u8, &ns::resize_lanczos3_vpass_keep4_u8, &ns::resize_lanczos3_hpass_c4_u16, &ns::resize_lanczos3_hpass_c3_u16, &ns::resize_lanczos3_hpass_c1_u16, &ns::resize_lanczos3_hpass_inner_c4_u16, &ns::resize_lanczos3_hpass_inner_c3_u16, &ns::resize_lanczos3_hpass_inner_c1_u16, &ns::resize_lanczos3_vpass_u16, &ns::resize_lanczos3_vpass_keep4_u16, &ns::resize_lanczos3_hpass_c4_f32, &ns::resize_lanczos3_hpass_c3_f32, &ns::resize_lanczos3_hpass_c1_f32, &ns::resize_lanczos3_hpass_inner_c4_f32, &ns::resize_lanczos3_hpass_inner_c3_f32, &ns::resize_lanczos3_hpass_inner_c1_f32, &ns::resize_lanczos3_vpass_f32, &ns::resize_lanczos3_vpass_keep4_f32 }

inline const row_kernels row_sets[3] = {
    TAM_ROW_KERNELS(img::rowfilters::default_set, "default"),
    TAM_ROW_KERNELS(img::rowfilters::sse2, "SSE2"),
    TAM_ROW_KERNELS(img::rowfilters::sse3, "SSE3"),
};

// The x87 set, which no processor is given.
inline const row_kernels x87_row_kernels = TAM_ROW_KERNELS(img::rowfilters::x87, "x87");

#undef TAM_ROW_KERNELS

}  // namespace img_test
