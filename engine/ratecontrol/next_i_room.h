// The room a picture may take so that the buffer still holds the next I picture when the decoder
// removes it: the one reckoning of every mode that keeps that room (the constant-rate modes, whose
// buffer fills at the rate without bound, and the variable-rate ones, whose refill stops when the
// buffer is full).
//
// An I picture takes many times what a P or B picture does, and a stream whose pictures each
// come out a little above their share drains the buffer picture by picture until an I picture
// fits at no quantiser. So every mode holds a P or B picture to what leaves the next I picture
// its bytes, in two tiers:
// - its soft room, with the pictures up to the I picture at what the model or the plan expects
//   of them: a picture above it is coded again at a coarser quantiser, up to the largest its mode
//   gives it, and is then taken as it is;
// - its hard room, with those pictures at the least they can take (copies of their reference)
//   and the I picture at what it takes at its coarsest: only a picture above it is coded beyond
//   the largest quantiser (rc_last_resort), down to a copy of its reference. A picture is never
//   frozen to keep an I picture a quality the buffer could only give it at the cost of the
//   pictures before it.
#pragma once
#include <algorithm>
#include <limits>

#include "engine/ratecontrol/rc_state.h"

namespace tam {

// The buffer from the current picture's removal to the next I picture's. Its fullness at the I
// picture, for a current picture of x bytes, is min(reach - x, ceiling): `reach` counts what
// arrives and what the pictures in between take, `ceiling` what the buffer can hold there at
// most, however small the current picture (its refill stops at `top`).
class next_i_walk {
public:
    static constexpr double unbounded = std::numeric_limits<double>::infinity();

    // `fullness`: the buffer as the decoder removes the current picture, before the picture
    // leaves; `fill`: what arrives from then to the next removal; `top`: the buffer's size where
    // its refill stops, or `unbounded` where the rate fills it without a stop (constant rate, whose
    // stuffing keeps it below its size).
    next_i_walk(double fullness, double fill, double top) : reach_(fullness + fill), ceiling_(top), top_(top) {}

    // A picture between the current one and the I picture: its bytes, and what arrives from its
    // removal to the next.
    void pass(double bytes, double fill)
    {
        reach_ += fill - bytes;
        ceiling_ = std::min(ceiling_ + fill - bytes, top_);
    }

    // The most the current picture may take so that the buffer holds `need` bytes and the margin
    // the checks keep when the I picture is removed. Where the buffer cannot hold that even for a
    // current picture of no bytes, the room is what is left below the ceiling, at most 0 or less:
    // the current picture then takes as little as it can.
    double room(double need) const
    {
        const double wanted = need + rc_buffer_margin;
        return (ceiling_ >= wanted ? reach_ : std::min(reach_, ceiling_)) - wanted;
    }

    // The buffer at the I picture's removal, less the margin, for a current picture of x bytes.
    double left(double x) const { return std::min(reach_ - x, ceiling_) - rc_buffer_margin; }

private:
    double reach_;
    double ceiling_;
    double top_;
};

// The two rooms of a picture; no limit where no next I picture is in sight.
struct next_i_rooms {
    float soft = std::numeric_limits<float>::max();
    float hard = std::numeric_limits<float>::max();
};

// What the next I picture takes at its coarsest, for the hard room, from what the mode expects
// of it there: the model at the largest quantiser (one pass), or what the analysis pass measured
// (final passes). That carries what one picture cost over to another, and after a cut from a
// flat picture it may expect of a busy one many times what the busy one takes at its coarsest: it
// is held to what the last I picture took, or to what a busy picture's DC levels alone take
// (rc_state.least_i_bytes, from the picture size) where that is more; and it is never less than
// the pass's smallest I picture with its sequence and GOP headers. The I pictures of one scene
// differ at their coarsest by a percent or two (13,784 to 13,948 bytes of DC levels on 720 x 480
// under fresh noise), so the estimate keeps a 32nd more.
inline constexpr double next_i_spread = 1.0 + 1.0 / 32.0;
inline double next_i_least(double expected)
{
    const double held = std::max(double(rc_state.least_i_bytes), double(rc_state.last_i_bytes));
    return next_i_spread * std::max(rc_state.config.least.first_bytes, std::min(expected, held));
}

// What the I-picture period that the next I picture starts may lose when it is short: the coding
// order starts a GOP no sooner than half a period and a picture after the last GOP start (a scene
// cut starts none sooner, and the end of the input splits a long last GOP at its middle), and such
// a period of the least pictures (the I picture of `need` bytes, the others copies) may take more
// than the rate brings in its time, `picture_bytes` a picture. The hard room of a one-pass picture,
// whose look-ahead does not see where the I picture after the next one comes, keeps that too:
// otherwise its pictures take what the next I picture leaves to the last byte, and a short last
// period (48 pictures of 176 x 144 in GOPs of 15 end in two of 9) fails at its I picture by a few
// bytes at one rate where the rates either side code. Where half a period of the least pictures
// fits the rate it keeps nothing.
inline double short_period_loss(double need, double picture_bytes)
{
    const int32_t shortest = rc_state.gop_pictures / 2 + 1;
    const double copies = double(shortest - 1) * rc_state.config.least.copy_bytes;
    const double loss = need + copies - double(shortest) * picture_bytes;
    return std::max(loss, 0.0);
}

}  // namespace tam
