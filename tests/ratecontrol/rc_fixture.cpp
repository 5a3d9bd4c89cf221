#include "rc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"

namespace rct {

world scene;

namespace {

// Content factor of a frame: scenes alternate between calm and busy.
float content(int frame, const std::vector<int>& cuts)
{
    int scene_no = 0;
    for (int c : cuts)
        if (frame >= c)
            ++scene_no;
    return scene_no % 2 == 0 ? 1.0f : 2.2f;
}

std::vector<int> current_cuts;

}  // namespace

const tam::rc_order& order(int32_t i)
{
    static tam::rc_order view;
    view.current = i;
    for (int32_t k = 0; k < tam::rc_order::span; ++k) {
        tam::rc_order_item& item = view.items[k];
        const int32_t index = i - tam::rc_order_before + k;
        item = tam::rc_order_item{};
        item.decided = index >= 0 && index < int32_t(scene.entries.size()) && index < scene.decided;
        if (!item.decided)
            continue;
        item.entry = scene.entries[size_t(index)];
        const int32_t frame = item.entry.frame_number;
        item.analysed = frame >= 0 && frame < int32_t(scene.pictures.size());
        if (item.analysed)
            item.picture = scene.pictures[size_t(frame)];
    }
    return view;
}

void build(int n, int gop, int b_run, const std::vector<int>& cuts)
{
    scene = world{};
    current_cuts = cuts;
    // GOP starts: every gop pictures and at every cut.
    std::vector<int> starts;
    for (int f = 0; f < n;) {
        starts.push_back(f);
        int next = f + gop;
        for (int c : cuts)
            if (c > f && c < next)
                next = c;
        f = next;
    }
    starts.push_back(n);
    int coded = 0;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        const int first = starts[g], end = starts[g + 1];
        const bool cut = std::find(cuts.begin(), cuts.end(), first) != cuts.end();
        auto add = [&](int frame, int type) {
            tam::rc_entry e{};
            e.coded_index = coded;
            e.frame_number = frame;
            e.picture_type = type;
            e.fields_to_next_removal = 2;
            e.removal_field = 2 * coded;
            e.ratio_row = 0;
            e.gop_start = frame == first;
            e.segment_break = frame == first && cut;
            scene.entries.push_back(e);
            ++coded;
        };
        add(first, 1);
        int anchor = first;
        while (anchor < end - 1) {
            const int next = std::min(anchor + b_run + 1, end - 1);
            add(next, 2);
            for (int f = anchor + 1; f < next; ++f)
                add(f, 3);
            anchor = next;
        }
    }
    const int mbs = tam::tables().geometry.mb_count > 0 ? tam::tables().geometry.mb_count : 1350;
    for (int f = 0; f < n; ++f) {
        const float c = content(f, cuts);
        tam::rc_picture p{};
        p.activity = 1.0f + 0.05f * float(f % 7);
        p.intra_cost = int32_t(40.0f * mbs * c);
        p.inter_cost = int32_t(8.0f * mbs * c);
        p.source_field = 2 * f;
        p.time_code = uint32_t(f % 30) | uint32_t(f / 30 % 60) << 8;
        scene.pictures.push_back(p);
    }
}

int32_t coded_bytes(const tam::rc_entry& e, float q, int attempt)
{
    const tam::rc_picture& p = scene.pictures[size_t(e.frame_number)];
    const double basis = 8.0 * tam::tables().geometry.mb_count + (e.picture_type == 1 ? p.intra_cost : p.inter_cost);
    const double type_factor = e.picture_type == 1 ? 1.6 : (e.picture_type == 2 ? 1.0 : 0.55);
    const uint32_t h = uint32_t(e.coded_index) * 2654435761u + uint32_t(attempt) * 40503u;
    const double noise = 0.94 + 0.12 * double(h >> 8 & 0xFFFF) / 65535.0;
    return int32_t(4.0 * tam::tables().geometry.mb_rows + 40.0 + 3.5 * basis * type_factor * noise / q);
}

int32_t setup_pass(double rate, bool fix)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_CBR_brate_avg_idx = int32_t(rate / 400);
    p->ve_fix_vbv_delay = fix ? 1 : 0;
    tam_errbuf msg;
    EXPECT_EQ(tam::encoding_setup(msg.start(""), p.get()), 0) << msg.text;
    return tam::rate_control_init(tam::rate_control_config(tam::engine_params()));
}

}  // namespace rct
