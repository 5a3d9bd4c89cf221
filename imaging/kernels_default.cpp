// The default kernel set: 8-byte stores from general registers, streaming at fixed sizes.
#include "imaging/kernel_util.h"
#include "imaging/kernels.h"

namespace img::kern {

namespace {

uint64_t repeat16(uint16_t v)
{
    return 0x0001000100010001ull * v;
}

// Pieces of 32, 16, 8, 4 and 2 bytes of the pattern as the bits of b (below 64) say; the
// 8-byte pieces stream when asked.
void fill_tail(uint8_t* d, size_t b, uint64_t pat, bool stream)
{
    auto put8 = [&](uint8_t* p) { stream ? stream8(p, pat) : store8(p, pat); };
    if (b & 32) {
        put8(d), put8(d + 8), put8(d + 16), put8(d + 24);
        d += 32;
    }
    if (b & 16) {
        put8(d), put8(d + 8);
        d += 16;
    }
    if (b & 8) {
        put8(d);
        d += 8;
    }
    if (b & 4) {
        store4(d, static_cast<uint32_t>(pat));
        d += 4;
    }
    if (b & 2)
        store2(d, static_cast<uint16_t>(pat));
}

// b bytes of the 16-bit pattern from an even address. The streaming form aligns from 8
// bytes on (and fills shorter runs unit by unit), the cached one only from 64.
template <bool Stream>
void fill_even(uint64_t pat, uint8_t* d, size_t b)
{
    if (Stream && b < 8) {
        for (; b; d += 2, b -= 2)
            store2(d, static_cast<uint16_t>(pat));
        return;
    }
    if (b >= (Stream ? 8 : 64)) {
        if (const size_t m = mis(d, 8)) {
            store8(d, pat);
            d += 8 - m;
            b -= 8 - m;
        }
        for (; b >= 64; d += 64, b -= 64) {
            for (int k = 0; k < 64; k += 8)
                Stream ? stream8(d + k, pat) : store8(d + k, pat);
        }
    }
    fill_tail(d, b, pat, Stream);
    if (Stream)
        store_fence();
}

// An odd destination gets the low byte first and the high byte last; the bytes between
// start at an even address and are the byte-swapped pattern.
template <void (*even)(uint64_t, uint8_t*, size_t)>
void fill_u16_any(uint16_t value, uint8_t* d, size_t n)
{
    if (!mis(d, 2)) {
        even(repeat16(value), d, 2 * n);
        return;
    }
    d[0] = static_cast<uint8_t>(value);
    d[2 * n - 1] = static_cast<uint8_t>(value >> 8);
    if (n > 1)
        even(repeat16(bswap16(value)), d + 1, 2 * n - 2);
}

// Fewer than 64 bytes: 16-byte pieces, then 8, 4, 2 and 1 as the bits say.
void copy_tail(const uint8_t* s, uint8_t* d, size_t n)
{
    for (; n >= 16; s += 16, d += 16, n -= 16) {
        copy8(s, d);
        copy8(s + 8, d + 8);
    }
    copy_pieces_below16(s, d, n);
}

}  // namespace

void fill_u16_cached(uint16_t value, uint8_t* dst, size_t n)
{
    fill_u16_any<fill_even<false>>(value, dst, n);
}

void fill_u16_stream(uint16_t value, uint8_t* dst, size_t n)
{
    fill_u16_any<fill_even<true>>(value, dst, n);
}

void copy_bytes_cached(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n < 64)
        return copy_tail(s, d, n);
    if (mis(d, 16)) {
        align_destination16(s, d, n);
        if (n < 64)
            return copy_tail(s, d, n);
    }
    // The load width follows the source's alignment so that wide loads never split.
    if (mis(s, 4)) {
        copy8(s, d);
        const size_t step = 8 - mis(s, 8);
        s += step, d += step, n -= step;
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 8)
                copy8(s + k, d + k);
        }
    } else if (mis(s, 8) == 4) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16) {
                copy4(s + k, d + k);
                copy8(s + k + 4, d + k + 4);
                copy4(s + k + 12, d + k + 12);
            }
        }
    } else if (mis(s, 16) == 8) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 8)
                copy8(s + k, d + k);
        }
    } else {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, loada16(s + k));
        }
    }
    copy_tail(s, d, n);
}

void copy_bytes_stream(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n >= 64 && mis(d, 16))
        align_destination16(s, d, n);
    if (n >= 64 && mis(s, 8)) {
        // Align the source instead; the streaming stores then take the destination as it is.
        copy16u(s, d);
        const size_t step = 16 - mis(s, 16);
        s += step, d += step, n -= step;
    }
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        for (int k = 0; k < 64; k += 8)
            stream8(d + k, load8(s + k));
    }
    copy_tail(s, d, n);
    store_fence();
}

void touch_source_block(const uint8_t* p, size_t n)
{
    for (; n > 4096; p += 4096, n -= 4096) {
        touch(p);
        touch(p + 4095);
        for (size_t k = 0; k < 4096; k += 32)
            prefetch_nta(p + k);
    }
    if (n == 0)
        return;
    touch(p);
    touch(p + n - 1);
    for (size_t k = 0; k < n; k += 32)
        prefetch_nta(p + k);
}

void copy_bytes_blocked(const uint8_t* s, uint8_t* d, size_t n)
{
    for (; n && mis(d, 8); --n)
        *d++ = *s++;
    if (n < blocked_min_bytes)
        return copy_bytes_stream(s, d, n);
    // Bring the source to (within 8 bytes of) a page start, so that each block's touch covers
    // exactly the pages its copy reads.
    const size_t page_offset = mis(s, 4096) & ~static_cast<size_t>(7);
    if (page_offset) {
        const size_t h = 4096 - page_offset;
        copy_bytes_stream(s, d, h);
        s += h, d += h, n -= h;
    }
    for (; n >= 4096; s += 4096, d += 4096, n -= 4096) {
        touch_source_block(s, 4096);
        copy_bytes_stream(s, d, 4096);
    }
    if (n)
        copy_bytes_stream(s, d, n);
}

void copy_bytes_default(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n < copy_stream_bytes)
        copy_bytes_cached(s, d, n);
    else if (n < copy_blocked_bytes)
        copy_bytes_stream(s, d, n);
    else
        copy_bytes_blocked(s, d, n);
}

void split_u16_pairs_default(const uint8_t* s, uint8_t* d0, uint8_t* d1, size_t n)
{
    const size_t m = n - n % 4;
    for (size_t i = 0; i < m; i += 4) {
        for (size_t k = 0; k < 4; ++k)
            copy2(s + 4 * (i + k), d0 + 2 * (i + k));
    }
    for (size_t i = 0; i < m; i += 4) {
        for (size_t k = 0; k < 4; ++k)
            copy2(s + 4 * (i + k) + 2, d1 + 2 * (i + k));
    }
    for (size_t i = m; i < n; ++i)
        copy2(s + 4 * i, d0 + 2 * i);
    for (size_t i = m; i < n; ++i)
        copy2(s + 4 * i + 2, d1 + 2 * i);
}

namespace {

// Units singly up to an 8-byte aligned destination, then 16 units per step, then singly.
void swap16_blocks(const uint8_t* s, uint8_t* d, size_t n)
{
    size_t i = 0;
    for (; mis(d + 2 * i, 8); ++i)
        swap16_unit(s + 2 * i, d + 2 * i);
    const size_t end = n - (n - i) % 16;
    for (; i < end; i += 16) {
        prefetch_nta(s + 2 * i + 64);
        for (size_t k = 0; k < 32; k += 8)
            store8(d + 2 * i + k, bswap16x4(load8(s + 2 * i + k)));
    }
    for (; i < n; ++i)
        swap16_unit(s + 2 * i, d + 2 * i);
}

constexpr size_t swap16_block_min_units = 19;

}  // namespace

void swap16_copy_default(const uint8_t* s, uint8_t* d, size_t n)
{
    const size_t b = 2 * n;
    // Overlapping runs (the same run included) are done unit by unit from the first.
    const bool overlap = !(addr(s) >= addr(d) + b || addr(d) >= addr(s) + b);
    if (n < swap16_block_min_units || overlap || mis(d, 2)) {
        for (size_t i = 0; i < n; ++i)
            swap16_unit(s + 2 * i, d + 2 * i);
        return;
    }
    swap16_blocks(s, d, n);
}

void swap16_inplace_default(uint8_t* buf, size_t n)
{
    if (n < swap16_block_min_units || mis(buf, 2)) {
        for (size_t i = 0; i < n; ++i)
            swap16_unit(buf + 2 * i, buf + 2 * i);
        return;
    }
    swap16_blocks(buf, buf, n);
}

void swap24_copy_default(const uint8_t* s, uint8_t* d, size_t n)
{
    for (size_t i = 0; i < 3 * n; i += 3)
        swap24_unit(s + i, d + i);
}

void fill_row32_default(uint64_t pat, uint8_t* p, size_t pixels)
{
    size_t n = 4 * pixels;
    if (const size_t m = mis(p, 4)) {
        // The first and the last pixel by themselves; the rest from the next 4-byte boundary
        // with the pattern turned so that it continues the pixel sequence there. That region
        // ends inside the last pixel, which is already written.
        store4(p, static_cast<uint32_t>(pat));
        store4(p + n - 4, static_cast<uint32_t>(pat));
        if (pixels == 1)
            return;
        const size_t a = 4 - m;
        p += a;
        pat = (pat >> (8 * a)) | (pat << (64 - 8 * a));
        n -= 4;
    }
    if (n >= 8 && mis(p, 8)) {
        store8(p, pat);
        p += 4, n -= 4;
    }
    for (; n >= 64; p += 64, n -= 64) {
        for (int k = 0; k < 64; k += 8)
            stream8(p + k, pat);
    }
    fill_tail(p, n, pat, true);
    store_fence();
}

void copy_row_bytes_default(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
        return;
    }
    if (const size_t m = mis(d, 8)) {
        copy8(s, d);
        s += 8 - m, d += 8 - m, n -= 8 - m;
    }
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        for (int k = 0; k < 64; k += 8)
            stream8(d + k, load8(s + k));
    }
    for (size_t piece = 32; piece >= 8; piece /= 2) {
        if (n & piece) {
            for (size_t k = 0; k < piece; k += 8)
                stream8(d + k, load8(s + k));
            s += piece, d += piece;
        }
    }
    if (n & 4) {
        copy4(s, d);
        s += 4, d += 4;
    }
    for (size_t i = 0; i < (n & 3); ++i)
        d[i] = s[i];
    store_fence();
}

void zero_bytes_default(uint8_t* d, size_t n)
{
    const bool stream = n >= zero_stream_bytes;
    for (; n && mis(d, 8); --n)
        *d++ = 0;
    for (; n >= 8; d += 8, n -= 8)
        stream ? stream8(d, 0) : store8(d, 0);
    for (; n; --n)
        *d++ = 0;
    if (stream)
        store_fence();
}

}  // namespace img::kern
