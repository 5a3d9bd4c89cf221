#include "engine/mux/svcd_budget.h"

#include <algorithm>

#include "engine/mux/mux_stream.h"

namespace tam {

namespace {

// Bytes per second of packs per bit per second of the streams: 2,324 / 2,288 / 8.
constexpr double pack_rate_factor = 0.1269548218940052;
constexpr double most_bytes_per_second = double(svcd_most_mux_rate) * 50.0;

}  // namespace

double svcd_bytes_needed(double video_bps, double audio_bps, double i_pictures_per_second)
{
    return (video_bps + audio_bps) / 8.0 * svcd_pack_overhead + std::max(i_pictures_per_second, 0.0) * svcd_sector;
}

uint32_t svcd_mux_rate(double video_bps, double audio_bps, double i_pictures_per_second)
{
    const double h = (video_bps + audio_bps) * 1.02 * pack_rate_factor;
    const double needed = svcd_bytes_needed(video_bps, audio_bps, i_pictures_per_second);
    return std::min(mux_rate_for(std::max(h, needed)), svcd_most_mux_rate);
}

int32_t svcd_video_rate_fit(int32_t rate_units, double audio_bps, double i_pictures_per_second)
{
    const auto fits = [&](int32_t units) {
        return svcd_bytes_needed(double(units) * 400.0, audio_bps, i_pictures_per_second) <= most_bytes_per_second;
    };
    if (fits(rate_units))
        return rate_units;
    const double video =
        (most_bytes_per_second - std::max(i_pictures_per_second, 0.0) * svcd_sector) * 8.0 / svcd_pack_overhead -
        audio_bps;
    int32_t fit = video > 0 ? int32_t(std::min(video / 400.0, double(rate_units))) : 0;
    // The division may leave a hair above: the rate that fits is the one that passes the sum.
    while (fit > 0 && !fits(fit))
        --fit;
    return fit;
}

}  // namespace tam
