// The call interface: create and terminate with their banners and processor probes, the
// preparation of a pass with its refusals, and the pulldown list export.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/coder/coder.h"
#include "engine/core/engine.h"
#include "engine/kernels/kernel_set.h"
#include "engine/tam.h"
#include "platform/cpu.h"
#include "platform/debug_output.h"

namespace {

// The start banner with the engine's build stamp, e.g. "Sep  5 2006 17:45:52".
bool is_hello(const std::string& line)
{
    const std::string head = "TAM:***** Hello. How are you ? (Lumenar(R) Encoder ver:2.70 Tamvista build:";
    const std::string tail = ") *****\n";
    const std::string shape = "Aaa D9 9999 99:99:99";  // A upper, a lower, D blank or digit, 9 digit
    if (line.size() != head.size() + shape.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(head.size() + shape.size(), tail.size(), tail) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[head.size() + i];
        const bool ok = shape[i] == 'A'   ? std::isupper(static_cast<unsigned char>(c))
                        : shape[i] == 'a' ? std::islower(static_cast<unsigned char>(c))
                        : shape[i] == 'D' ? c == ' ' || std::isdigit(static_cast<unsigned char>(c))
                        : shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(c))
                                          : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

const char goodbye[] = "TAM:***** See you again. *****\n";
const char no_sse[] = "This program uses SSE. So it runs only on Intel Pentium III or compatibles.";

// Creates the engine with the processor the test describes and terminates it afterwards.
class Engine : public testing::Test {
protected:
    void TearDown() override
    {
        tam_errbuf msg;
        EXPECT_EQ(tam_terminate(msg.start("tam_terminate() failed: ")), 0);
        plat::cpu_set_override(nullptr);
    }

    int create(int max_threads = 2, int allow_sse2 = 1)
    {
        return tam_create(msg_.start("tam_create() failed: "), max_threads, allow_sse2, 0, 0);
    }

    tam_errbuf msg_;
};

TEST_F(Engine, CreateAndTerminateWriteTheBanners)
{
    plat::debug_capture_start();
    ASSERT_EQ(create(), 0) << msg_.text;
    const std::string hello = plat::debug_capture_stop();
    EXPECT_TRUE(is_hello(hello)) << hello;

    plat::debug_capture_start();
    EXPECT_EQ(tam_terminate(msg_.start("tam_terminate() failed: ")), 0);
    EXPECT_EQ(plat::debug_capture_stop(), goodbye);

    // Created again after terminate; a second create while created is refused.
    ASSERT_EQ(create(), 0);
    EXPECT_EQ(create(), -1);
    EXPECT_STREQ(msg_.text, "tam_create() failed: The engine is already created");
}

TEST_F(Engine, WithoutSseCreateFailsAndLogsIt)
{
    const plat::cpu_facts old_cpu{false, false, 2, true};
    plat::cpu_set_override(&old_cpu);
    plat::debug_capture_start();
    EXPECT_EQ(create(), -1);
    const std::string log = plat::debug_capture_stop();
    EXPECT_EQ(std::string(msg_.text), std::string("tam_create() failed: ") + no_sse);
    const std::string error_line = std::string("TAM:***ERROR*** ") + no_sse + "\n";
    ASSERT_GT(log.size(), error_line.size());
    EXPECT_TRUE(is_hello(log.substr(0, log.size() - error_line.size()))) << log;
    EXPECT_EQ(log.substr(log.size() - error_line.size()), error_line);

    // Nothing was created: the engine refuses a pass.
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    EXPECT_EQ(tam_encoding_init(msg_.start("tam_encoding_init() failed: "), p.get(), nullptr, nullptr, nullptr), -1);
    EXPECT_STREQ(msg_.text, "tam_encoding_init() failed: The engine is not created");
}

TEST_F(Engine, WorkerCountAndKernelSet)
{
    struct {
        int max_threads, processors;
        bool nt;
        int workers;
    } const cases[] = {
        {0, 4, true, 1}, {-3, 4, true, 1}, {1, 4, true, 1}, {2, 4, true, 2}, {5, 4, true, 2},
        {5, 2, true, 2}, {5, 1, true, 1}, {2, 8, false, 1},
    };
    for (const auto& c : cases) {
        const plat::cpu_facts cpu{true, true, c.processors, c.nt};
        plat::cpu_set_override(&cpu);
        ASSERT_EQ(create(c.max_threads), 0);
        EXPECT_EQ(tam::thread_count, c.workers) << c.max_threads << " " << c.processors << " " << c.nt;
        EXPECT_EQ(tam::nt_platform, c.nt ? 1 : 0);
        tam_terminate(msg_.start(""));
    }

    struct {
        int allow;
        bool sse2;
        int enabled;
    } const sets[] = {{1, true, 1}, {0, true, 0}, {1, false, 0}, {7, true, 1}};
    for (const auto& s : sets) {
        const plat::cpu_facts cpu{true, s.sse2, 2, true};
        plat::cpu_set_override(&cpu);
        ASSERT_EQ(create(2, s.allow), 0);
        EXPECT_EQ(&tam::dsp(), &tam::engine_dsp_for(s.enabled)) << s.allow << " " << s.sse2;
        EXPECT_STREQ(tam::dsp().kernels->name, s.enabled ? "sse2" : "scalar");
        tam_terminate(msg_.start(""));
    }
}

// A host's record as the tests fill it: defaults, then the case's own fields.
std::unique_ptr<tam_params> host_record(const std::function<void(tam_params&)>& set = nullptr)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    if (set)
        set(*p);
    return p;
}

fexp_writer* const stream_dev = reinterpret_cast<fexp_writer*>(0x1000);
fexp_writer* const audio_dev = reinterpret_cast<fexp_writer*>(0x2000);

TEST_F(Engine, DefaultRecordPreparesAnElementaryStreamPass)
{
    ASSERT_EQ(create(), 0);
    auto host = host_record();
    int ctx = 0;
    ASSERT_EQ(tam_encoding_init(msg_.start("tam_encoding_init() failed: "), host.get(), &ctx, stream_dev, audio_dev),
              0)
        << msg_.text;
    const tam_params& own = tam::engine_params();
    EXPECT_EQ(own.ve_w, 720);
    EXPECT_EQ(own.ve_h, 480);
    EXPECT_EQ(own.ve_frame_rate_code, 4);
    EXPECT_EQ(own.ve_exec_mode, 1);
    EXPECT_EQ(own.ve_CBR_brate_avg_idx, 15000);
    EXPECT_EQ(own.ve_DVD, 1);
    EXPECT_EQ(own.ve_gop_length, 15);
    EXPECT_EQ(tam::host_ctx, &ctx);
    EXPECT_EQ(tam::video_device, stream_dev);
    EXPECT_EQ(tam::audio_device, nullptr);  // no audio asked for
    EXPECT_EQ(tam::mux_device, nullptr);

    host->xe_video_out = 0;
    ASSERT_EQ(tam_encoding_init(msg_.start(""), host.get(), nullptr, stream_dev, audio_dev), 0);
    EXPECT_EQ(tam::video_device, nullptr);
}

TEST_F(Engine, EngineCopyOwnsItsSourceName)
{
    ASSERT_EQ(create(), 0);
    auto host = host_record([](tam_params& p) { std::strcpy(p.xe_source_name, "clip.avi"); });
    ASSERT_EQ(tam_encoding_init(msg_.start(""), host.get(), nullptr, stream_dev, nullptr), 0);
    std::memset(host.get(), 0x77, sizeof *host);  // the host reuses its record
    host.reset();
    const tam_params& own = tam::engine_params();
    EXPECT_EQ(own.xe_source_name_ptr, own.xe_source_name);
    EXPECT_STREQ(own.xe_source_name_ptr, "clip.avi");

    // A name elsewhere, longer than the record holds, is cut; no name stays no name.
    const std::string long_name(400, 'n');
    host = host_record([&](tam_params& p) { p.xe_source_name_ptr = long_name.c_str(); });
    ASSERT_EQ(tam_encoding_init(msg_.start(""), host.get(), nullptr, stream_dev, nullptr), 0);
    EXPECT_EQ(own.xe_source_name_ptr, own.xe_source_name);
    EXPECT_EQ(std::string(own.xe_source_name_ptr), long_name.substr(0, 255));

    host = host_record([](tam_params& p) { p.xe_source_name_ptr = nullptr; });
    ASSERT_EQ(tam_encoding_init(msg_.start(""), host.get(), nullptr, stream_dev, nullptr), 0);
    EXPECT_EQ(own.xe_source_name_ptr, nullptr);
}

struct refusal_case {
    const char* name;
    std::function<void(tam_params&)> set;
    const char* text;  // behind "tam_encoding_init() failed: "
};

const refusal_case refusals[] = {
    {"UnknownRateMode", [](tam_params& p) { p.ve_exec_mode = 9; },
     "ve_exec_mode[=9] names no rate control mode: 0 OPV, 1 CBR, 2 VBR, 3 MPC or 4 MPVA"},
    // Main profile at Main level allows 15 Mbit/s: what the sequence header would announce
    // above it is refused instead of being written (and labelled Main level) or failing later.
    {"ConstantRateAboveMainLevel", [](tam_params& p) { p.ve_CBR_brate_avg_idx = 50000; },
     "ve_CBR_brate_avg_idx[=50000] asks for 20.00 Mbit/s, above the 15 Mbit/s that MPEG-2 Main Profile at Main "
     "Level allows"},
    {"HundredMegabits", [](tam_params& p) { p.ve_CBR_brate_avg_idx = 250000; },
     "ve_CBR_brate_avg_idx[=250000] asks for 100.00 Mbit/s, above the 15 Mbit/s that MPEG-2 Main Profile at Main "
     "Level allows"},
    {"VariableMaximumAboveMainLevel",
     [](tam_params& p) {
         p.ve_exec_mode = VE_EXEC_MODE_MPVA;
         p.ve_DVD = 0;
         p.ve_VBR_brate_max_idx = 40000;
     },
     "ve_VBR_brate_max_idx[=40000] asks for 16.00 Mbit/s, above the 15 Mbit/s that MPEG-2 Main Profile at Main "
     "Level allows"},
    {"QualityScaleMaximum",
     [](tam_params& p) {
         p.ve_exec_mode = VE_EXEC_MODE_OPV;
         p.ve_DVD = 0;
         p.ve_OPV_brate_max_idx = 37501;
     },
     "ve_OPV_brate_max_idx[=37501] asks for 15.00 Mbit/s, above the 15 Mbit/s that MPEG-2 Main Profile at Main "
     "Level allows"},
    {"NoRate", [](tam_params& p) { p.ve_CBR_brate_avg_idx = 0; },
     "ve_CBR_brate_avg_idx[=0] must be a bit rate above 0 (units of 400 bit/s)"},
    {"Mpeg1RateField",
     [](tam_params& p) {
         p.ve_mpeg1 = 1;
         p.ve_w = 352;
         p.ve_h = 240;
         p.ve_CBR_brate_avg_idx = 0x3FFFF;
     },
     "ve_CBR_brate_avg_idx[=262143] asks for 104.86 Mbit/s, more than an MPEG-1 sequence header can announce"},
    {"FinalPassWithoutItsFile",
     [](tam_params& p) {
         p.ve_exec_mode = VE_EXEC_MODE_MPC;
         std::snprintf(p.xe_vinfo_name, sizeof p.xe_vinfo_name, "/nonexistent/analysis.vaf");
     },
     "*** Could not open the file </nonexistent/analysis.vaf> ***\nNo such file or directory\n[error "
     "code:\t0x2 2]"},
    {"PictureTooLarge",
     [](tam_params& p) {
         p.ve_w = 1920;
         p.ve_h = 1088;
     },
     "Picture size 1920x1088 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"FrameRateCode", [](tam_params& p) { p.ve_frame_rate_code = 12; },
     "ve_frame_rate_code[=12] is not a frame rate: use 1 (23.976) to 8 (60)"},
};

void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.name;
}

class Refusal : public Engine, public testing::WithParamInterface<refusal_case> {};

TEST_P(Refusal, InitFailsWithAClearText)
{
    ASSERT_EQ(create(), 0);
    auto host = host_record(GetParam().set);
    EXPECT_EQ(tam_encoding_init(msg_.start("tam_encoding_init() failed: "), host.get(), nullptr, stream_dev, audio_dev),
              -1);
    EXPECT_EQ(std::string(msg_.text), std::string("tam_encoding_init() failed: ") + GetParam().text);
    // A refused pass leaves the engine able to prepare the next one.
    auto good = host_record();
    EXPECT_EQ(tam_encoding_init(msg_.start(""), good.get(), nullptr, stream_dev, nullptr), 0) << msg_.text;
}

INSTANTIATE_TEST_SUITE_P(Refused, Refusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

TEST_F(Engine, VideoCdJobGetsTheBufferAndConstrainedParameters)
{
    // The engine's own record carries the corrections: a Video CD job leaves the check with the
    // 40 KB buffer and constrained parameters; the host's record is not touched.
    ASSERT_EQ(create(), 0);
    auto host = host_record([](tam_params& p) {
        p.xe_exec_mode = 4;
        p.ve_w = 352;
        p.ve_h = 288;
        p.ve_frame_rate_code = 3;
    });
    EXPECT_EQ(tam_encoding_init(msg_.start(""), host.get(), nullptr, stream_dev, nullptr), 0) << msg_.text;
    const tam_params& own = tam::engine_params();
    EXPECT_EQ(own.xe_exec_mode, 4);
    EXPECT_EQ(own.ve_VBV_buffer_size_idx, 20);
    EXPECT_EQ(own.ve_mpeg1_cpf, 1);
    EXPECT_EQ(host->ve_VBV_buffer_size_idx, 112);
}

TEST(PulldownList, ExportsTheAppliedCommandsAndTheEnd)
{
    static pulldown_entry dst[tam_pulldown_count];
    std::memset(dst, 0xAB, sizeof dst);
    std::memset(tam::applied_pulldown, 0, sizeof tam::applied_pulldown);
    EXPECT_EQ(tam_pulldown_list(dst), 0);
    EXPECT_EQ(dst[0].timecode, 0u);
    EXPECT_EQ(dst[0].field, int8_t(0xAB));  // only the time code of the end entry is written
    EXPECT_EQ(dst[1].timecode, 0xABABABABu);

    tam::applied_pulldown[0] = {0x01000000, 0, 1, {0, 0}};
    tam::applied_pulldown[1] = {0x01000005, 1, 9, {0, 0}};
    std::memset(dst, 0xAB, sizeof dst);
    tam_pulldown_list(dst);
    EXPECT_EQ(std::memcmp(dst, tam::applied_pulldown, 2 * sizeof(pulldown_entry)), 0);
    EXPECT_EQ(dst[2].timecode, 0u);
    EXPECT_EQ(dst[2].command, int8_t(0xAB));

    // A full list: 32,767 entries and the end in the last place.
    for (int i = 0; i < tam_pulldown_count; ++i)
        tam::applied_pulldown[i] = {uint32_t(i + 1), 0, 2, {0, 0}};
    tam_pulldown_list(dst);
    EXPECT_EQ(dst[tam_pulldown_count - 2].timecode, uint32_t(tam_pulldown_count - 1));
    EXPECT_EQ(dst[tam_pulldown_count - 1].timecode, 0u);
    std::memset(tam::applied_pulldown, 0, sizeof tam::applied_pulldown);
}

}  // namespace
