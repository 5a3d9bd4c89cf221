// Exports through the plug-in as the host drives them: its library loaded by the test host,
// which hands out synthetic BGRx pictures and a tone per frame (selector 8) or through its
// render and audio suites (selector 13). The streams are judged by ffmpeg, the PCM files by
// their bytes; refusals by the texts the plug-in shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "premiere/compile_settings.h"
#include "premiere/plugin_registry.h"
#include "tests/premiere/default_record.h"
#include "tests/premiere/plugin_host.h"
#include "tests/premiere/shown_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_output.h"

using namespace prem;
using plugin_host::host;

namespace {

const std::string plugin_path = TAMPREM_PATH;

// Runs a command; its exit status, with everything it wrote to standard error in `errors`.
int run(const std::string& command, std::string& errors)
{
    const std::string err_file = std::filesystem::temp_directory_path() / ("export_err_" + std::to_string(::getpid()));
    const int status = std::system((command + " 2>'" + err_file + "'").c_str());
    const std::vector<uint8_t> bytes = test_files::read_file(err_file);
    errors.assign(bytes.begin(), bytes.end());
    std::remove(err_file.c_str());
    return status;
}

// ffmpeg decodes the whole file with errors explosive and says nothing.
void expect_ffmpeg_accepts(const std::string& file)
{
    std::string errors;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -err_detect +explode -i '" + file + "' -f null -", errors), 0) << errors;
    EXPECT_EQ(errors, "") << file;
}

// ffprobe's count of decoded frames of a file's first stream of a kind ("v" or "a").
int frame_count(const std::string& file, const char* kind)
{
    bool ok = false;
    const std::vector<uint8_t> out = test_tools::command_output(
        std::string("ffprobe -v error -count_frames -select_streams ") + kind +
            ":0 -show_entries stream=nb_read_frames -of csv=p=0 '" + file + "'",
        &ok);
    return ok ? std::atoi(std::string(out.begin(), out.end()).c_str()) : -1;
}

// ffprobe's fields of a file's first stream of a kind, "a,b,c".
std::string probe(const std::string& file, const char* kind, const std::string& entries)
{
    const std::vector<uint8_t> out = test_tools::command_output(std::string("ffprobe -v error -select_streams ") + kind +
                                                                ":0 -show_entries stream=" + entries +
                                                                " -of csv=p=0 '" + file + "'");
    std::string text(out.begin(), out.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ','))
        text.pop_back();
    return text;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}
std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// The 16-bit samples the host handed out for frames [0, frames), interleaved.
std::vector<int16_t> host_samples(const plugin_host::export_source& s, int32_t frames)
{
    std::vector<int16_t> out;
    const int64_t end = plugin_host::source_frame_samples_start(s, frames);
    for (int64_t i = 0; i < end; ++i)
        for (int32_t c = 0; c < s.channels; ++c)
            out.push_back(plugin_host::source_sample(c, i));
    return out;
}

void set_dword(const char* name, uint32_t value)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, plugin_key, plat::key_all_access, &key), 0);
    EXPECT_EQ(plat::reg_set_dword(key, name, value), 0);
    plat::reg_close_key(key);
}

class PluginExport : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded()) << plugin.load_error();
        plat::reg_key key = nullptr;
        ASSERT_EQ(plat::reg_create_key(plat::hkey_local_machine, plugin_key, plat::key_all_access, &key), 0);
        plat::reg_set_sz(key, "InstallPath", sandbox.dir().c_str());
        plat::reg_close_key(key);
        compile_info info{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin.call(selector_startup, &info), compile_ok);
        testing::internal::GetCapturedStdout();
        const std::vector<uint8_t> defaults = plugin_host::default_record_bytes();
        std::memcpy(&settings, defaults.data(), sizeof settings);
    }

    // The record of an export of `frames` frames of the host's source into `name`.
    compile_record record(const std::string& name, int32_t frames, bool video = true, bool audio = true)
    {
        const plugin_host::export_source& s = plugin.options().source;
        compile_record r{};
        r.settings = &settings;
        r.has_video = video;
        r.has_audio = audio;
        r.width = s.width;
        r.height = s.height;
        r.rate_numerator = s.rate_numerator;
        r.rate_denominator = s.rate_denominator;
        r.sample_rate = s.sample_rate;
        r.stereo = s.channels == 2;
        std::snprintf(r.output_path, sizeof r.output_path, "%s%s", folder.path.c_str(), name.c_str());
        r.first_frame = 0;
        r.end_frame = frames;
        return r;
    }
    compile_record_suites suite_record(const std::string& name, int32_t end, bool video = true, bool audio = true)
    {
        const compile_record r = record(name, end, video, audio);
        compile_record_suites q{};
        q.settings = r.settings;
        q.has_video = r.has_video;
        q.has_audio = r.has_audio;
        q.width = r.width;
        q.height = r.height;
        q.rate_numerator = r.rate_numerator;
        q.rate_denominator = r.rate_denominator;
        q.sample_rate = r.sample_rate;
        q.channel_count = plugin.options().source.channels;
        std::memcpy(q.output_path, r.output_path, sizeof q.output_path);
        q.first_frame = 0;
        q.end_frame = end;
        return q;
    }

    void source(int32_t width, int32_t height, int32_t numerator, int32_t denominator, uint32_t sample_rate = 48000,
                int32_t channels = 2)
    {
        plugin_host::export_source& s = plugin.options().source;
        s.width = width;
        s.height = height;
        s.rate_numerator = numerator;
        s.rate_denominator = denominator;
        s.sample_rate = sample_rate;
        s.channels = channels;
    }

    // Runs an export; what it showed (its message boxes) is returned.
    template <class R>
    std::string export_(int32_t selector, R& r, int32_t expected = compile_ok)
    {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin.call(selector, &r), expected);
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    std::string path(const std::string& name) const { return folder.path + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    registry_sandbox sandbox;
    temp_folder folder{"plugin_export"};
    host plugin{plugin_path};
    compile_settings settings{};
};

TEST_F(PluginExport, ElementaryStreamsOfVideoAndLayerIIAudio)
{
    source(352, 240, 30000, 1001);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    settings.cbr_brate = 3000;
    compile_record r = record("clip", 45);
    EXPECT_EQ(export_(selector_compile, r), "");

    // The names come from the host's path and the extensions; the video information file of a
    // one-pass export never exists.
    ASSERT_TRUE(exists("clip.mpv"));
    ASSERT_TRUE(exists("clip.mpa"));
    EXPECT_FALSE(exists("clip.mpv.vaf"));
    expect_ffmpeg_accepts(path("clip.mpv"));
    expect_ffmpeg_accepts(path("clip.mpa"));
    EXPECT_EQ(frame_count(path("clip.mpv"), "v"), 45);
    EXPECT_EQ(probe(path("clip.mpv"), "v", "codec_name,width,height"), "mpeg2video,352,240");
    EXPECT_EQ(probe(path("clip.mpa"), "a", "codec_name,sample_rate,channels"), "mp2,48000,2");
    // 45 frames at 29.97 are 72,072 samples: 63 Layer II frames of 1,152 cover them (768 bytes
    // each at 256 kbit/s).
    EXPECT_EQ(std::filesystem::file_size(path("clip.mpa")), 63u * 768u);
    // Every picture came from the host once, in order, and the first twice (the opening call).
    const std::vector<int32_t>& asked = plugin.counts().video_frames;
    ASSERT_EQ(asked.size(), 46u);
    for (int32_t i = 0; i < 45; ++i)
        EXPECT_EQ(asked[static_cast<size_t>(i) + 1], i);
    EXPECT_EQ(plugin.counts().audio_frames.size(), 45u);
}

TEST_F(PluginExport, ProgramStreamOfADvdTimelineAndThroughTheSuites)
{
    source(720, 480, 30000, 1001);
    compile_record r = record("dvd", 40);  // the defaults: a DVD program stream
    EXPECT_EQ(export_(selector_compile, r), "");
    ASSERT_TRUE(exists("dvd.mpg"));
    expect_ffmpeg_accepts(path("dvd.mpg"));
    EXPECT_EQ(frame_count(path("dvd.mpg"), "v"), 40);
    EXPECT_GT(frame_count(path("dvd.mpg"), "a"), 50);
    EXPECT_EQ(probe(path("dvd.mpg"), "v", "codec_name,width,height"), "mpeg2video,720,480");
    EXPECT_EQ(probe(path("dvd.mpg"), "a", "codec_name,sample_rate,channels"), "mp2,48000,2");

    // The suites: rows longer than the picture, a 704-wide picture framed in 720, the audio
    // pulled by the engine; every suite given back.
    plugin.clear_requests();
    source(704, 480, 30000, 1001);
    plugin.options().source.row_padding = 64;
    compile_record_suites q = suite_record("suites.m2p", 30);
    EXPECT_EQ(export_(selector_compile_suites, q), "");
    ASSERT_TRUE(exists("suites.m2p"));
    expect_ffmpeg_accepts(path("suites.m2p"));
    EXPECT_EQ(frame_count(path("suites.m2p"), "v"), 30);
    EXPECT_EQ(probe(path("suites.m2p"), "v", "width,height"), "720,480");
    for (const char* name : {render_suite_name, audio_suite_name, error_suite_name})
        EXPECT_EQ(plugin.counts().released.at(name), plugin.counts().acquired.at(name)) << name;
    EXPECT_EQ(plugin.counts().render_frames.size(), 30u);
    for (uint32_t chunk : plugin.counts().audio_chunks)
        EXPECT_EQ(chunk, 1152u);
    EXPECT_GE(plugin.counts().audio_chunks.size(), 42u);  // 48,048 samples
}

TEST_F(PluginExport, TimelinesThePluginCannotExportAreRefusedWithTheirTexts)
{
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    using plugin_texts::shown;
    struct refusal {
        int32_t width, height, numerator, denominator;
        std::string text;
    };
    const refusal cases[] = {
        {1920, 1080, 30000, 1001, shown(string_picture_too_large, 1920, 1080)},
        {360, 240, 30000, 1001, shown(string_width_multiple_16)},
        {352, 240, 15, 1, shown(string_frame_rate_unsupported, 15, 1)},
        {352, 288, 50, 1, shown(string_frame_rate_unsupported, 50, 1)},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.text);
        source(c.width, c.height, c.numerator, c.denominator);
        compile_record r = record("refused", 10);
        EXPECT_EQ(export_(selector_compile, r, compile_failed), c.text);
        EXPECT_FALSE(exists("refused.mpv"));
    }
    EXPECT_TRUE(plugin.counts().video_frames.empty());

    // 352 and 720 wide are exported.
    for (const int32_t width : {352, 720}) {
        source(width, 240, 30000, 1001);
        compile_record r = record("accepted", 3, true, false);
        EXPECT_EQ(export_(selector_compile, r), "");
        expect_ffmpeg_accepts(path("accepted.mpv"));
    }

    // A multiplexed type without audio, checked against this export's record.
    settings.video_type = video_type_program_cbr;
    compile_record r = record("muxed", 3, true, false);
    EXPECT_EQ(export_(selector_compile, r, compile_failed), shown(string_video_or_audio_missing));
}

TEST_F(PluginExport, TheDiskSpaceCheckLooksAtTheFolderOfTheFileWritten)
{
    source(352, 240, 30000, 1001);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    // Two billion frames at 6,000 + 256 kbit/s do not fit any disk.
    const int64_t need = ((int64_t{6256} * 2000000000 * 1000 / 8) * 1001 / 30000) * 116 / 100;
    const std::string expected =
        plugin_texts::shown(string_disk_space, static_cast<long long>(need / 1048576));
    compile_record r = record("huge", 2000000000);
    EXPECT_EQ(export_(selector_compile, r, compile_failed), expected);
    // A bare file name is checked in the current folder.
    std::snprintf(r.output_path, sizeof r.output_path, "bare");
    EXPECT_EQ(export_(selector_compile, r, compile_failed), expected);
    EXPECT_TRUE(plugin.counts().video_frames.empty());

    // Audio alone: the folder of the audio file, here one that does not exist.
    compile_record a = record("missing/tone", 30, false, true);
    EXPECT_EQ(export_(selector_compile, a, compile_failed), "Tamvista: GetDiskFreeSpaceEx() failed : No such file or directory (2)\n");
}

TEST_F(PluginExport, LayerIIAudioAloneIsEncodedWithoutAVideoStream)
{
    source(0, 0, 30000, 1001, 48000, 2);
    settings.video_type = video_type_mpeg2_cbr;
    compile_record r = record("voice", 60, false, true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(plugin.call(selector_compile, &r), compile_ok);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists("voice.mpv"));
    expect_ffmpeg_accepts(path("voice.mpa"));
    EXPECT_EQ(probe(path("voice.mpa"), "a", "codec_name,sample_rate,channels"), "mp2,48000,2");

    // Through the suites the range counts samples, at 30 frames a second.
    plugin.clear_requests();
    compile_record_suites q = suite_record("suite_voice", 96000, false, true);
    EXPECT_EQ(export_(selector_compile_suites, q), "");
    expect_ffmpeg_accepts(path("suite_voice.mpa"));
    EXPECT_TRUE(plugin.counts().render_frames.empty());
    EXPECT_GE(plugin.counts().audio_chunks.size(), 83u);  // 96,000 samples in 1,152s
}

TEST_F(PluginExport, SuiteRowsShorterThanThePictureAreRefused)
{
    source(352, 240, 30000, 1001);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    plugin.options().source.row_padding = -4;
    compile_record_suites q = suite_record("short", 10, true, false);
    const std::string shown = export_(selector_compile_suites, q, compile_failed);
    EXPECT_NE(shown.find("rows of 1404 bytes"), std::string::npos) << shown;
    // Only the first picture was asked for; the stream is closed with what was coded (none).
    EXPECT_EQ(plugin.counts().render_frames.size(), 1u);
}

TEST_F(PluginExport, AHostFailureStopsThePassAfterThePicturesItGave)
{
    source(352, 240, 30000, 1001);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    plugin.options().source.null_picture_at = 50;
    compile_record r = record("stopped", 60, true, false);
    export_(selector_compile, r, compile_failed);
    // The pump asked for nothing past the failed picture; the stream holds what was coded
    // before the stop, complete.
    EXPECT_EQ(plugin.counts().video_frames.back(), 50);
    ASSERT_TRUE(exists("stopped.mpv"));
    if (std::filesystem::file_size(path("stopped.mpv")) > 4) {
        expect_ffmpeg_accepts(path("stopped.mpv"));
        EXPECT_LE(frame_count(path("stopped.mpv"), "v"), 50);
    }
}

TEST_F(PluginExport, WaveFileOfAnAudioOnlyExportRunsNoPass)
{
    source(352, 240, 30000, 1001);
    set_dword("showperf", 1);
    settings.video_type = video_type_mpeg2_cbr;  // a multiplexed type needs video and audio
    settings.aud_mode = aud_mode_wave;
    compile_record r = record("speech", 300, false, true);
    EXPECT_EQ(export_(selector_compile, r), "") << "no pass, no performance report";

    const std::vector<uint8_t> b = test_files::read_file(path("speech.wav"));
    ASSERT_GE(b.size(), 44u);
    // 300 frames at 29.97 of 48 kHz stereo: the sum of the frames' bytes.
    const std::vector<int16_t> samples = host_samples(plugin.options().source, 300);
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    EXPECT_EQ(data, 480480u * 4u);
    EXPECT_EQ(text_at(b, 0, 4), "RIFF");
    EXPECT_EQ(le32(b, 4), data + 36);
    EXPECT_EQ(text_at(b, 8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le32(b, 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 192000u);
    EXPECT_EQ(le32(b, 32), 4u | 16u << 16);  // block align, bits
    EXPECT_EQ(text_at(b, 36, 4), "data");
    EXPECT_EQ(le32(b, 40), data);
    ASSERT_EQ(b.size(), 44u + data);
    EXPECT_EQ(std::memcmp(b.data() + 44, samples.data(), data), 0);
    EXPECT_EQ(plugin.counts().audio_frames.size(), 300u);
    EXPECT_TRUE(plugin.counts().video_frames.empty());
}

TEST_F(PluginExport, AiffFileBesideTheVideoKeepsTheHostsSamplesAndEndsBigEndian)
{
    // Mono 44.1 kHz at 29.97: frames of 1,471 or 1,472 samples, odd counts included.
    source(352, 240, 30000, 1001, 44100, 1);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    settings.aud_mode = aud_mode_aiff;
    compile_record r = record("tone", 20);
    EXPECT_EQ(export_(selector_compile, r), "");
    expect_ffmpeg_accepts(path("tone.mpv"));
    EXPECT_EQ(frame_count(path("tone.mpv"), "v"), 20);

    const std::vector<uint8_t> b = test_files::read_file(path("tone.aif"));
    ASSERT_GE(b.size(), 54u);
    const std::vector<int16_t> samples = host_samples(plugin.options().source, 20);
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    EXPECT_EQ(text_at(b, 0, 4), "FORM");
    EXPECT_EQ(be32(b, 4), data + 46);
    EXPECT_EQ(text_at(b, 8, 8), "AIFFCOMM");
    EXPECT_EQ(be32(b, 16), 18u);
    EXPECT_EQ(b[20] << 8 | b[21], 1);
    EXPECT_EQ(be32(b, 22), samples.size());
    EXPECT_EQ(b[26] << 8 | b[27], 16);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 38),
              (std::vector<uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(text_at(b, 38, 4), "SSND");
    EXPECT_EQ(be32(b, 42), data + 8);
    EXPECT_EQ(be32(b, 46), 0u);
    EXPECT_EQ(be32(b, 50), 0u);
    ASSERT_EQ(b.size(), 54u + data);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<int16_t>(b[54 + 2 * i] << 8 | b[55 + 2 * i]);
        ASSERT_EQ(v, samples[i]) << "sample " << i;
    }
    // ffmpeg reads it as the same tone.
    expect_ffmpeg_accepts(path("tone.aif"));
}

TEST_F(PluginExport, SuiteWaveFileComesInChunksOf4800)
{
    // Audio alone: the range counts samples, 10 seconds of 44.1 kHz stereo.
    source(0, 0, 30, 1, 44100, 2);
    settings.video_type = video_type_mpeg2_cbr;
    settings.aud_mode = aud_mode_wave;
    compile_record_suites q = suite_record("suite", 441000, false, true);
    q.sample_rate = 44100.0;
    EXPECT_EQ(export_(selector_compile_suites, q), "");
    std::vector<uint32_t> expected(91, 4800);
    expected.push_back(4200);
    EXPECT_EQ(plugin.counts().audio_chunks, expected);
    const std::vector<uint8_t> b = test_files::read_file(path("suite.wav"));
    ASSERT_EQ(b.size(), 44u + 1764000u);
    EXPECT_EQ(le32(b, 40), 1764000u);
    EXPECT_EQ(le32(b, 4), 1764000u + 36);
    EXPECT_EQ(le32(b, 24), 44100u);
    // The floats come back as the host's 16-bit samples.
    for (size_t i = 0; i < 441000; i += 997) {
        EXPECT_EQ(static_cast<int16_t>(b[44 + 4 * i] | b[45 + 4 * i] << 8), plugin_host::source_sample(0, i));
        EXPECT_EQ(static_cast<int16_t>(b[46 + 4 * i] | b[47 + 4 * i] << 8), plugin_host::source_sample(1, i));
    }

    // With video the range counts frames: 30 frames at 30 fps are 44,100 samples, written
    // before the video, which is then encoded alone.
    plugin.clear_requests();
    source(352, 240, 30, 1, 44100, 2);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    settings.aud_mode = aud_mode_aiff;
    q = suite_record("both", 30);
    EXPECT_EQ(export_(selector_compile_suites, q), "");
    expected.assign(9, 4800);
    expected.push_back(900);
    EXPECT_EQ(plugin.counts().audio_chunks, expected);
    EXPECT_EQ(std::filesystem::file_size(path("both.aif")), 54u + 44100u * 4u);
    expect_ffmpeg_accepts(path("both.mpv"));
    EXPECT_EQ(frame_count(path("both.mpv"), "v"), 30);
    EXPECT_FALSE(exists("both.mpa"));
}

TEST_F(PluginExport, PerformanceReportAfterAnExportWhenAsked)
{
    source(352, 240, 30000, 1001);
    settings.video_type = video_type_mpeg2_cbr;
    settings.dvd = 0;
    compile_record r = record("perf", 30, true, false);
    EXPECT_EQ(export_(selector_compile, r), "") << "no report without \"showperf\"";
    set_dword("showperf", 1);
    const std::string shown = export_(selector_compile, r);
    EXPECT_EQ(shown.rfind("Tamvista: Performance\nElapsed: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nFrames:   30\nVideo:    1.001\n"), std::string::npos) << shown;
}

TEST_F(PluginExport, TwoPassExportsRunTheAnalysisFirst)
{
    source(352, 240, 30000, 1001);
    settings.dvd = 0;
    settings.remove_vaf = 0;
    struct two_pass {
        int32_t type;
        const char* name;
        const char* stream;
    };
    const two_pass cases[] = {
        {video_type_program_mpc, "mpc", "mpc.mpg"},
        {video_type_mpeg2_vbr, "vbr", "vbr.mpv"},
    };
    for (const two_pass& c : cases) {
        SCOPED_TRACE(c.name);
        plugin.clear_requests();
        settings.video_type = c.type;
        settings.vbr_brate_avg = 3000;
        settings.vbr_brate_min = 1000;
        settings.vbr_brate_max = 6000;
        settings.cbr_brate = 3000;
        compile_record r = record(c.name, 45);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin.call(selector_compile, &r), compile_ok);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Each picture was asked twice: once per pass (and the first once more before the final
        // pass).
        EXPECT_EQ(plugin.counts().video_frames.size(), 2u * 45u + 2u);
        expect_ffmpeg_accepts(path(c.stream));
        EXPECT_EQ(frame_count(path(c.stream), "v"), 45);
        // remove_vaf 0 keeps the video information file.
        EXPECT_TRUE(exists(std::string(c.stream) + ".vaf"));
    }
    // remove_vaf 1 deletes it after the final pass.
    settings.remove_vaf = 1;
    settings.video_type = video_type_mpeg2_vbr;
    compile_record r = record("gone", 30, true, false);
    EXPECT_EQ(export_(selector_compile, r), "");
    EXPECT_TRUE(exists("gone.mpv"));
    EXPECT_FALSE(exists("gone.mpv.vaf"));

    // Through the suites: both passes from the render suite.
    plugin.clear_requests();
    compile_record_suites q = suite_record("suite_vbr.m2v", 30, true, false);
    EXPECT_EQ(export_(selector_compile_suites, q), "");
    EXPECT_EQ(plugin.counts().render_frames.size(), 2u * 30u);  // no first-frame call here
    expect_ffmpeg_accepts(path("suite_vbr.m2v"));
    EXPECT_EQ(frame_count(path("suite_vbr.m2v"), "v"), 30);
    EXPECT_FALSE(exists("suite_vbr.m2v.vaf"));
}

TEST_F(PluginExport, UninstallRemovesTheFilesAndKeysAtOnceAndSaysSo)
{
    for (const char* name : {"license.txt", "tampremt.hlp", "tampremt.gid", "tampremt.pdf", "tampremt.prm", "other.txt"})
        test_files::write_file(sandbox.dir() + "/" + name, {1, 2, 3});
    set_dword("showperf", 1);
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, (std::string(plugin_key) + "\\profile").c_str(),
                                   plat::key_all_access, &key), 0);
    plat::reg_close_key(key);

    using uninstall_fn = void (*)(host_window, intptr_t, intptr_t, int32_t);
    const auto uninstall = reinterpret_cast<uninstall_fn>(plugin.symbol("uninstall_16"));
    ASSERT_NE(uninstall, nullptr);
    testing::internal::CaptureStderr();
    uninstall(nullptr, 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Tamvista uninstall: ") + plugin_texts::text(string_uninstall_done) + "\n");

    for (const char* name : {"license.txt", "tampremt.hlp", "tampremt.gid", "tampremt.pdf", "tampremt.prm"})
        EXPECT_FALSE(std::filesystem::exists(sandbox.dir() + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::exists(sandbox.dir() + "/other.txt"));
    EXPECT_NE(plat::reg_open_key(plat::hkey_current_user, plugin_key, plat::key_read, &key), 0);
    EXPECT_NE(plat::reg_open_key(plat::hkey_current_user, (std::string(plugin_key) + "\\profile").c_str(),
                                 plat::key_read, &key), 0);
    // The machine's key with the folder stays.
    ASSERT_EQ(plat::reg_open_key(plat::hkey_local_machine, plugin_key, plat::key_read, &key), 0);
    plat::reg_close_key(key);
}

}  // namespace
