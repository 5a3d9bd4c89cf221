// The forward DCT with quantisation of the vector sets, written once over the lane operations
// of a register width: the column pass on all 8 columns at once (one vector per row), the row
// pass with multiply-adds. `V` supplies the type `reg` and lane-wise operations; every
// operation works within 128-bit halves, so a 256-bit register carries two blocks side by side
// and each half computes what one 128-bit register would. Templates only: each including
// file instantiates them with its own `V` (built for its own instruction set). Internal to
// engine/kernels.
#pragma once
#include <cstdint>

#include "engine/kernels/fdct_common.h"

namespace tam {
namespace fdct_vector {

template <class V, bool residual>
inline void column_pass(const typename V::reg x[8], typename V::reg y[8])
{
    using r = typename V::reg;
    const r one = V::set16(1), two = V::set16(2);
    const r t0 = V::add16(x[0], x[7]), t7 = V::sub16(x[0], x[7]);
    const r t1 = V::add16(x[1], x[6]), t6 = V::sub16(x[1], x[6]);
    const r t2 = V::add16(x[2], x[5]), t5 = V::sub16(x[2], x[5]);
    const r t3 = V::add16(x[3], x[4]), t4 = V::sub16(x[3], x[4]);

    const r t10 = V::add16(t0, t3), t13 = V::sub16(t0, t3);
    const r t11 = V::add16(t1, t2), t12 = V::sub16(t1, t2);
    const r dc_round = V::set16(residual ? 4 : 8);
    constexpr int dc_shift = residual ? 3 : 4;
    y[0] = V::template srai16<dc_shift>(V::add16(V::add16(t10, t11), dc_round));
    y[4] = V::template srai16<dc_shift>(V::add16(V::sub16(t10, t11), dc_round));
    const r k1 = V::set16(fdct_k1);
    const r t13_12 = V::sub16(t13, t12);
    const r z = V::mulhi16(V::add16(V::add16(t13_12, t13_12), one), k1);
    y[2] = V::add16(z, t12);
    y[6] = V::sub16(z, t12);

    const r w = V::add16(t6, t4), d7 = V::sub16(t7, t5);
    const r a = V::mulhi16(V::add16(w, two), V::set16(fdct_k4));
    const r b = V::mulhi16(V::add16(V::sub16(d7, w), one), V::set16(fdct_k2));
    const r c = V::mulhi16(V::add16(V::add16(d7, d7), two), V::set16(fdct_k3));
    const r t4_7 = V::sub16(t4, t7);
    const r d = V::mulhi16(V::add16(V::add16(t4_7, t4_7), one), k1);
    const r big_a = V::add16(V::add16(a, w), b);
    const r big_b = V::add16(c, b);
    const r t5md = V::sub16(t5, d), t5pd = V::add16(t5, d);
    y[1] = V::add16(t5md, big_a);
    y[7] = V::sub16(t5md, big_a);
    y[5] = V::add16(big_b, t5pd);
    y[3] = V::sub16(big_b, t5pd);
}

// Levels of one row from its column outputs `a` and the 32 multipliers of the row.
template <class V, bool residual>
inline typename V::reg row_pass(typename V::reg a, const int16_t* m)
{
    using r = typename V::reg;
    constexpr int reverse = (0 << 6) | (1 << 4) | (2 << 2) | 3;  // 0, 1, 2, 3 from the top
    constexpr int swap = (2 << 6) | (3 << 4) | (0 << 2) | 1;     // 2, 3, 0, 1
    constexpr int evens = (3 << 6) | (1 << 4) | (2 << 2) | 0;    // 3, 1, 2, 0
    r rev = V::template shuffle32<reverse>(a);
    rev = V::template shufflehi16<swap>(V::template shufflelo16<swap>(rev));
    const r sd = V::unpacklo64(V::adds16(a, rev), V::subs16(a, rev));
    r p[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)  // even pair sums, odd pair sums, reordered to E E' O O' ...
        p[g] = V::template shuffle32<evens>(V::madd16(sd, V::row_weights(m + 8 * g)));
    r sum01 = V::add32(V::unpacklo64(p[0], p[1]), V::unpackhi64(p[0], p[1]));
    r sum23 = V::add32(V::unpacklo64(p[2], p[3]), V::unpackhi64(p[2], p[3]));
    if (residual) {  // toward zero
        const r bias = V::set32(65535);
        sum01 = V::add32(sum01, V::and_(V::template srai32<31>(sum01), bias));
        sum23 = V::add32(sum23, V::and_(V::template srai32<31>(sum23), bias));
    } else {  // to nearest, halves up
        const r half = V::set32(32768);
        sum01 = V::add32(sum01, half);
        sum23 = V::add32(sum23, half);
    }
    return V::packs32(V::template srai32<16>(sum01), V::template srai32<16>(sum23));
}

// The transform's input rows: the samples scaled, offset and clamped, the prediction (residual
// blocks) taken off. `V::samples(p)` widens the samples of a row, `V::offsets(a, b)` gives row
// offsets (b for the second block of a 256-bit register).
template <class V, bool residual>
inline void inputs(typename V::reg x[8], const uint8_t* p, const uint8_t* q, int step, const int16_t* offsets_a,
                   const int16_t* offsets_b)
{
    using r = typename V::reg;
    constexpr int shift = residual ? 3 : 4;
    const r zero = V::set16(0);
    const r top = V::set16(residual ? fdct_residual_max : fdct_intra_max);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const r scaled = V::template slli16<shift>(V::samples(p + k * step));
        x[k] = V::min16(V::max16(V::add16(scaled, V::offsets(offsets_a + 8 * k, offsets_b + 8 * k)), zero), top);
        if (residual)
            x[k] = V::sub16(x[k], V::template slli16<3>(V::samples(q + k * step)));
    }
}

// The transform of the input rows `x`;
// row v of the levels goes to store(v, level); returns the OR of all levels.
template <class V, bool residual, class Store>
inline typename V::reg transform(const typename V::reg x[8], const fdct_quant_matrix* matrix, Store store)
{
    typename V::reg y[8];
    column_pass<V, residual>(x, y);
    typename V::reg any = V::set16(0);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        const typename V::reg level = row_pass<V, residual>(y[v], matrix->m + 32 * v);
        store(v, level);
        any = V::or_(any, level);
    }
    return any;
}

}  // namespace fdct_vector
}  // namespace tam
