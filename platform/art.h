// Pictures that the build renders from the repository's drawings and compiles into a program:
// icons (one resource number, several sizes), bitmaps (one size) and the drawings themselves,
// for what wants a scalable picture. The tables carry no toolkit, so that code without a
// display (setup's installer) can write them out as files.
#pragma once
#include <cstddef>
#include <cstdint>

namespace art {

enum class kind : uint8_t {
    icon,    // PNG at `size` x `size` pixels
    bitmap,  // PNG at its natural size (`size` is its height); a number may also have one
             // drawn at twice that size, for screens of twice the density, listed after it
    vector,  // the SVG drawing itself (`size` 0)
};

struct image {
    kind what;
    int id;
    int size;
    const unsigned char* data;
    size_t length;
};

struct set {
    const image* images;
    size_t count;
};

// The image of that kind and number at that size; size 0 takes the first one listed. Null
// when there is none.
const image* find(const set& s, kind what, int id, int size = 0);

}  // namespace art
