// The plug-in as the host sees it: its library loaded by the test host, its exports and
// property list, and every selector of its entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "premiere/plugin_registry.h"
#include "tests/premiere/default_record.h"
#include "tests/premiere/plugin_host.h"
#include "tests/premiere/shown_text.h"
#include "tests/premiere/thread_failure.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_sandbox.h"

using namespace prem;
using plugin_host::host;

namespace {

const std::string plugin_path = TAMPREM_PATH;

// Every record a selector writes starts as this pattern, so that a field the plug-in leaves
// alone is seen as such.
template <class T>
T patterned()
{
    T record;
    // Filling raw bytes instead of value-initialising puts the padding into the pattern too, so
    // same_bytes can later compare whole records and any byte the plug-in wrote shows up as a
    // difference.
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

template <class T>
bool same_bytes(const T& a, const T& b)
{
    // Compares object representations, padding included, so a result of true means "untouched"
    // only when both sides started as patterned() records.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Writes a string value when text is non-null, otherwise the 32-bit number, under plugin_key below
// root, creating the key if it does not exist yet.
void set_value(plat::reg_key root, const char* name, const std::string* text, uint32_t number)
{
    plat::reg_key key = nullptr;
    // An ASSERT in a void helper returns from the helper only, so the calling test goes on after a
    // failed key creation and fails later on the missing value.
    ASSERT_EQ(plat::reg_create_key(root, plugin_key, plat::key_all_access, &key), 0);
    EXPECT_EQ(text ? plat::reg_set_sz(key, name, text->c_str()) : plat::reg_set_dword(key, name, number), 0);
    plat::reg_close_key(key);
}

// Each test gets a fresh registry sandbox and a freshly loaded plug-in. Because sandbox is
// declared before plugin, it is constructed first and destroyed last, so the plug-in never runs
// without its registry.
class PluginEntry : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed load stops the test in SetUp and reports the loader's error, so no test body
        // calls into a missing library.
        ASSERT_TRUE(plugin.loaded()) << plugin.load_error();
        // This host has no screen: the settings dialog cannot be shown, and the settings selector
        // answers as for a dialog that could not be created (the dialogs' own tests show it).
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
            ::unsetenv(name);
        // An installed plug-in: its folder is known.
        set_value(plat::hkey_local_machine, "InstallPath", &sandbox.dir(), 0);
    }

    // Starts the plug-in; its start-up prints a version line on standard output.
    compile_info start()
    {
        // Patterned so that callers such as the failed-start-up test can see which fields start-up
        // wrote.
        compile_info info = patterned<compile_info>();
        // The version line is captured and dropped here to keep test output quiet;
        // StartupPrintsTheVersionLine checks its exact text.
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin.call(selector_startup, &info), compile_ok);
        testing::internal::GetCapturedStdout();
        return info;
    }

    // Runs a call and returns what it wrote to standard error (its message boxes).
    template <class F>
    std::string messages(F&& f)
    {
        // Only standard error is captured, so f may itself capture standard output: start() does
        // this inside messages() in the registry test.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }

    // The plug-in's registry is the test's own; it outlives the plug-in.
    registry_sandbox sandbox;
    // Constructed after sandbox, so the library is loaded only once the test registry is in place.
    host plugin{plugin_path};
};

// An empty record with a tag for settings_holder tests.
std::vector<uint8_t> record_bytes(const compile_settings* record)
{
    // Copies the full host block of settings_record_bytes, so the comparisons cover every byte the
    // host allocated and not only the bytes of the declared struct.
    const auto* p = reinterpret_cast<const uint8_t*>(record);
    return {p, p + plugin_host::settings_record_bytes};
}

}  // namespace

TEST_F(PluginEntry, ExportsOnlyTheEntryPointThePropertyListAndTheUninstallEntry)
{
    std::vector<std::string> names = plugin_host::exported_symbols(plugin_path);
    // Sorting makes the check independent of the export table's order. Exact equality makes any
    // extra export a failure.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plugin_property_list", "uninstall_16", "xCompileEntry"}));
}

TEST_F(PluginEntry, PropertyListNamesAnExportModule)
{
    const property_list_resource* list = plugin.property_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, fourcc("PIPL"));
    EXPECT_EQ(list->id, 16000);
    EXPECT_EQ(list->language, 1033);
    // The header: a 16-bit 1, version 0, six properties.
    ASSERT_GE(list->size, 10u);
    EXPECT_EQ(std::vector<uint8_t>(list->data, list->data + 10),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 6, 0, 0, 0}));

    std::vector<plugin_host::property> properties;
    ASSERT_TRUE(plugin_host::parse_property_list(list->data, list->size, &properties));
    struct expected {
        uint32_t key;
        std::vector<uint8_t> data;
    };
    const std::string name = "Tamvista MPEG-2", vendor = "Tamvista";
    // String properties are length-prefixed with one count byte and no terminator: the
    // 15-character name becomes the byte 15 followed by its 15 characters.
    std::vector<uint8_t> name_data{static_cast<uint8_t>(name.size())};
    name_data.insert(name_data.end(), name.begin(), name.end());
    std::vector<uint8_t> vendor_data{static_cast<uint8_t>(vendor.size())};
    vendor_data.insert(vendor_data.end(), vendor.begin(), vendor.end());
    const expected want[] = {
        {fourcc("kind"), {'M', 'P', 'M', 'C'}},  // "CMPM", least significant byte first
        {fourcc("name"), name_data},
        {fourcc("eMNA"), vendor_data},
        {fourcc("ePVR"), {2, 0, 1, 0}},
        {fourcc("eSVR"), {1, 0, 0, 0}},
        {fourcc("eVER"), {0, 0, 0x30, 0}},
    };
    // Asserted rather than expected, because the loop below indexes want[i] for every parsed
    // property.
    ASSERT_EQ(properties.size(), std::size(want));
    for (size_t i = 0; i < properties.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(properties[i].vendor, fourcc("8BIM"));
        EXPECT_EQ(properties[i].key, want[i].key);
        EXPECT_EQ(properties[i].id, 0);
        EXPECT_EQ(properties[i].data, want[i].data);
    }
}

TEST_F(PluginEntry, StartupFillsCompileInfoForTheHostsInterfaceVersion)
{
    // The reported interface version is capped: a host at 3 gets 3, and hosts at 4 or 5 both get
    // 4.
    for (const int32_t version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        plugin.options().version = version;
        const compile_info info = start();
        EXPECT_EQ(info.file_type, fourcc("TAMV"));
        EXPECT_EQ(info.class_id, fourcc("TAM2"));
        EXPECT_EQ(std::vector<int32_t>(info.capability, info.capability + 7),
                  (std::vector<int32_t>{1, 1, 1, 0, 0, 1, 0}));
        EXPECT_STREQ(info.name, "Lumenar MPEG");
        EXPECT_EQ(info.plugin_interface_version, version >= 4 ? 4 : 3);
    }
}

TEST_F(PluginEntry, StartupPrintsTheVersionLine)
{
    // Zero-initialised rather than patterned, because only the printed line matters here.
    compile_info info{};
    testing::internal::CaptureStdout();
    plugin.call(selector_startup, &info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SDK version 2.70 Tamvista (built at Sep  5 2006 17:45:52)\n");
}

TEST_F(PluginEntry, FormatIndexZeroIsDescribedAndIndexOneWritesNothing)
{
    video_format_info video = patterned<video_format_info>();
    EXPECT_EQ(plugin.call(selector_video_format, &video, 0), compile_ok);
    EXPECT_EQ(video.subtype, fourcc("TAMV"));
    EXPECT_STREQ(video.name, "MPEG-2 MP@ML");
    EXPECT_EQ(video.lead_flag, 1);
    EXPECT_EQ(std::vector<int32_t>(video.format_values, video.format_values + 5),
              (std::vector<int32_t>{48, 0, 32, 64, 64}));
    EXPECT_EQ(video.max_width, 720);
    EXPECT_EQ(video.max_height, 576);
    EXPECT_EQ(std::vector<uint8_t>(video.format_flags, video.format_flags + 6),
              (std::vector<uint8_t>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(std::vector<int32_t>(video.limits, video.limits + 4), (std::vector<int32_t>{1, 1, -1, 15}));

    audio_format_info integer = patterned<audio_format_info>();
    // A byte copy of a fresh pattern, so it also equals the pattern of audio1 and audio12 below.
    const audio_format_info untouched = integer;
    EXPECT_EQ(plugin.call(selector_audio_format, &integer, 0), compile_ok);
    EXPECT_EQ(integer.subtype, fourcc("TAMA"));
    EXPECT_EQ(integer.lead_flag, 0);
    EXPECT_STREQ(integer.name, "MPEG-1 Audio");
    // The integer-rate selector leaves the float rate field at the pattern, and the float selector
    // below does the same for the integer field.
    EXPECT_EQ(std::memcmp(&integer.float_rates, &untouched.float_rates, sizeof integer.float_rates), 0);
    // block_size asks the host for the size of the block behind the stored pointer, so this checks
    // that the rate list is host-allocated and holds exactly three entries.
    ASSERT_EQ(plugin.block_size(integer.int_rates), 3 * sizeof(int_rate_entry));
    const int32_t rates[] = {48000, 44100, 32000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(integer.int_rates[i].kind, 12);
        EXPECT_EQ(integer.int_rates[i].rate, rates[i]);
    }

    audio_format_info floating = patterned<audio_format_info>();
    EXPECT_EQ(plugin.call(selector_audio_format_float, &floating, 0), compile_ok);
    EXPECT_STREQ(floating.name, "MPEG-1 Audio");
    EXPECT_EQ(std::memcmp(&floating.int_rates, &untouched.int_rates, sizeof floating.int_rates), 0);
    ASSERT_EQ(plugin.block_size(floating.float_rates), 3 * sizeof(float_rate_entry));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(floating.float_rates[i].kind, 3);
        // Exact comparison holds because each integer rate is exactly representable as a double.
        EXPECT_EQ(floating.float_rates[i].rate, static_cast<double>(rates[i]));
        EXPECT_EQ(floating.float_rates[i].trail, 3);
    }

    // Index 1: result 1, nothing written, nothing allocated.
    const int allocations = plugin.counts().allocations;
    // Fresh patterned records, so that same_bytes detects any write at index 1.
    video_format_info video1 = patterned<video_format_info>();
    audio_format_info audio1 = patterned<audio_format_info>();
    audio_format_info audio12 = patterned<audio_format_info>();
    EXPECT_EQ(plugin.call(selector_video_format, &video1, 1), compile_no_more_formats);
    EXPECT_EQ(plugin.call(selector_audio_format, &audio1, 1), compile_no_more_formats);
    EXPECT_EQ(plugin.call(selector_audio_format_float, &audio12, 1), compile_no_more_formats);
    EXPECT_TRUE(same_bytes(video1, patterned<video_format_info>()));
    EXPECT_TRUE(same_bytes(audio1, untouched));
    EXPECT_TRUE(same_bytes(audio12, untouched));
    // An unchanged count shows that index 1 allocated no rate list.
    EXPECT_EQ(plugin.counts().allocations, allocations);
}

TEST_F(PluginEntry, OtherSelectorsAreNotAnswered)
{
    int dummy = 0;
    // The record pointer is non-null, so these refusals come from the selector value and not from
    // a missing record. 100 and -1 test values outside the handled range.
    for (const int32_t selector : {4, 6, 7, 9, 10, 11, 14, 15, 100, -1}) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(plugin.call(selector, &dummy), compile_unsupported);
    }
    // The fixture is fresh, so a count of zero shows that none of these refused calls allocated
    // anything.
    EXPECT_EQ(plugin.counts().allocations, 0);
}

TEST_F(PluginEntry, EveryCallAsksForTheHostsWindow)
{
    video_format_info video{};
    plugin.call(selector_video_format, &video, 0);
    // Selector 7 is not answered, yet it is still counted below, so the window is asked for before
    // the selector is dispatched: three calls, three requests.
    plugin.call(7);
    plugin.call(selector_shutdown);
    EXPECT_EQ(plugin.counts().main_window, 3);
}

TEST_F(PluginEntry, ARecordlessCallOrAHostWithoutTablesFailsWithoutACrash)
{
    // Each of these selectors is given a null record and must return compile_failed instead of
    // dereferencing it.
    for (const int32_t selector : {0, 2, 3, 5, 8, 12, 13}) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(plugin.call(selector, nullptr), compile_failed);
    }
    // Without memory functions there is no rate list to hand over.
    host_interface bare{4, nullptr, nullptr};
    // The bare interface reports version 4 but carries null tables, so the audio selector has no
    // way to allocate its rate list.
    audio_format_info audio = patterned<audio_format_info>();
    EXPECT_EQ(plugin.call_with(&bare, selector_audio_format, &audio, 0), compile_failed);
    settings_holder holder{nullptr};
    // With no host interface at all, the settings selector fails and leaves holder.settings null,
    // so no block is handed over.
    EXPECT_EQ(plugin.call_with(nullptr, selector_settings_dialog, &holder), compile_failed);
    EXPECT_EQ(holder.settings, nullptr);
}

TEST_F(PluginEntry, ShutdownRunsOnceAndLaterCallsAreHarmless)
{
    start();
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
    // A second shutdown also answers compile_ok, because teardown runs only once.
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
    // The engine is gone: an export is refused with a message instead of reaching it.
    compile_record record{};
    std::string shown;
    shown = messages([&] { EXPECT_EQ(plugin.call(selector_compile, &record), compile_failed); });
    // The refusal text must match exactly; it is the only thing written to standard error.
    EXPECT_EQ(shown, plugin_texts::shown(string_not_started));
}

TEST_F(PluginEntry, ShutdownWithoutStartupIsHarmless)
{
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
    // Shutdown with nothing started still answers compile_ok both times.
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
}

TEST_F(PluginEntry, ExportsBeforeStartupAreRefusedWithAMessage)
{
    compile_record record{};
    compile_record_suites suites{};
    for (const int32_t selector : {selector_compile, selector_compile_suites}) {
        SCOPED_TRACE(selector);
        const std::string shown = messages([&] {
            EXPECT_EQ(plugin.call(selector, selector == selector_compile ? static_cast<void*>(&record)
                                                                         : static_cast<void*>(&suites)),
                      compile_failed);
        });
        // The language is chosen at start-up: before it the plug-in speaks English.
        EXPECT_NE(shown.find("could not start"), std::string::npos) << shown;
    }
    // An empty map shows that neither refused export acquired any suite.
    EXPECT_TRUE(plugin.counts().acquired.empty());
}

TEST_F(PluginEntry, AFailedStartupIsShownRefusesExportsAndRunsAgainOnTheNextCall)
{
    if (!plugin_host::can_fail_threads())
        GTEST_SKIP() << "thread creation cannot be made to fail in a sanitizer build";
    // Thread creation fails only around this start-up. It is switched back before any later call,
    // so the retry below can succeed.
    plugin_host::fail_threads(true);
    compile_info info = patterned<compile_info>();
    testing::internal::CaptureStdout();
    const std::string shown = messages([&] { EXPECT_EQ(plugin.call(selector_startup, &info), compile_ok); });
    testing::internal::GetCapturedStdout();
    plugin_host::fail_threads(false);
    EXPECT_NE(shown.find("Tamvista: tam_create() failed: "), std::string::npos) << shown;
    // Start-up still answers compile_ok, but a failed start leaves every byte of the record at the
    // pattern.
    EXPECT_TRUE(same_bytes(info, patterned<compile_info>()));

    compile_record record{};
    EXPECT_EQ(messages([&] { EXPECT_EQ(plugin.call(selector_compile, &record), compile_failed); }),
              plugin_texts::shown(string_not_started));

    // The next start-up runs again in full and succeeds.
    info = start();
    // The second start-up filled the record, so it ran in full and did not treat the failed
    // attempt as done.
    EXPECT_EQ(info.file_type, fourcc("TAMV"));
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
}

TEST_F(PluginEntry, SuiteExportNeedsABrokerAndGivesBackEverySuiteItTook)
{
    start();
    compile_record_suites record{};

    plugin.options().offer_broker = false;
    // Without a broker the export returns its own code and takes no suite at all.
    EXPECT_EQ(plugin.call(selector_compile_suites, &record), compile_no_suite_broker);
    EXPECT_TRUE(plugin.counts().acquired.empty());

    // A missing suite ends the export before anything runs; what was taken is given back.
    plugin.options().offer_broker = true;
    plugin.options().missing_suites = {error_suite_name};
    EXPECT_EQ(plugin.call(selector_compile_suites, &record), compile_failed);
    // The maps are cumulative over calls; equality means every suite taken so far has been
    // released exactly as often.
    EXPECT_EQ(plugin.counts().acquired, plugin.counts().released);
    // Even with the error suite missing, the render suite was taken once and given back.
    EXPECT_EQ(plugin.counts().acquired.count(render_suite_name), 1u);

    // With every suite the export takes all three and gives all three back; an export of
    // neither video nor audio has nothing to do.
    plugin.options().missing_suites.clear();
    const std::string shown = messages([&] { EXPECT_EQ(plugin.call(selector_compile_suites, &record), compile_ok); });
    EXPECT_EQ(shown, "");
    for (const char* name : {render_suite_name, audio_suite_name, error_suite_name}) {
        SCOPED_TRACE(name);
        // at() throws for a name never acquired, so this line also checks that each of the three
        // suites was taken.
        EXPECT_EQ(plugin.counts().released.at(name), plugin.counts().acquired.at(name));
    }
    // The earlier call found the error suite missing, so the total of one comes entirely from this
    // successful call.
    EXPECT_EQ(plugin.counts().acquired.at(error_suite_name), 1);
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
}

TEST_F(PluginEntry, AnExportOfNeitherVideoNorAudioAsksTheHostNothing)
{
    start();
    // A zeroed record asks for neither video nor audio.
    compile_record record{};
    const std::string shown = messages([&] { EXPECT_EQ(plugin.call(selector_compile, &record), compile_ok); });
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(plugin.counts().video_frames.empty());
    EXPECT_TRUE(plugin.counts().audio_frames.empty());
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);
}

TEST_F(PluginEntry, SettingsDialogGivesANewProjectTheDefaultRecord)
{
    // A null settings pointer is how a new project arrives.
    settings_holder holder{nullptr};
    const std::string shown =
        messages([&] { EXPECT_EQ(plugin.call(selector_settings_dialog, &holder), compile_ok); });
    EXPECT_EQ(shown, "");
    ASSERT_NE(holder.settings, nullptr);
    // The block is host-allocated and exactly settings_record_bytes long.
    EXPECT_EQ(plugin.block_size(holder.settings), plugin_host::settings_record_bytes);
    EXPECT_EQ(record_bytes(holder.settings), plugin_host::default_record_bytes());
}

TEST_F(PluginEntry, SettingsRecordOfAnotherVersionIsReplacedWithTheDefaultsAfterAMessage)
{
    settings_holder holder{nullptr};
    plugin.call(selector_settings_dialog, &holder);
    compile_settings* old = holder.settings;
    ASSERT_NE(old, nullptr);
    // Overwrites the whole block, tag included, so the plug-in sees a record of another version.
    std::memset(old, 0x33, plugin_host::settings_record_bytes);  // another tag, other values

    const std::string shown =
        messages([&] { EXPECT_EQ(plugin.call(selector_settings_dialog, &holder), compile_ok); });
    EXPECT_EQ(shown, "Tamvista: Received invalid parameter info. Using default.\n");
    EXPECT_NE(holder.settings, nullptr);
    EXPECT_NE(holder.settings, old);
    // A block size of 0 means the host no longer tracks the old block, so the plug-in freed it
    // through the host.
    EXPECT_EQ(plugin.block_size(old), 0u) << "the old record goes back to the host";
    EXPECT_EQ(plugin.counts().bad_frees, 0);
    // Exactly one live block remains, and it is the new default record.
    EXPECT_EQ(plugin.live_blocks(), 1u);
    EXPECT_EQ(record_bytes(holder.settings), plugin_host::default_record_bytes());
}

TEST_F(PluginEntry, SettingsRecordOfThisVersionStaysTheHosts)
{
    settings_holder holder{nullptr};
    plugin.call(selector_settings_dialog, &holder);
    // After the first call this block belongs to the host and carries the current tag.
    compile_settings* record = holder.settings;
    // Values the plug-in cannot use are not written back while no dialog confirms them.
    std::vector<uint8_t> bytes = plugin_host::default_record_bytes();
    bytes[72] = 0;  // M = 0
    std::memcpy(record, bytes.data(), bytes.size());

    const std::string shown =
        messages([&] { EXPECT_EQ(plugin.call(selector_settings_dialog, &holder), compile_ok); });
    EXPECT_EQ(shown, "");
    // The same pointer and unchanged bytes, the unusable M included, show that the record was
    // neither replaced nor rewritten.
    EXPECT_EQ(holder.settings, record);
    EXPECT_EQ(record_bytes(record), bytes);
    // The single allocation is the one made by the first call.
    EXPECT_EQ(plugin.counts().allocations, 1);
}

TEST_F(PluginEntry, StartupReadsItsRegistryValuesAndLogsToTheNamedFile)
{
    // The log lives in the sandbox folder, so each test run starts without an old log.
    const std::string log = sandbox.dir() + "/tamprem.log";
    set_value(plat::hkey_current_user, "logout", nullptr, 1);
    set_value(plat::hkey_current_user, "logname", &log, 0);
    const std::string m2v = "m2v";
    set_value(plat::hkey_current_user, "video2ext", &m2v, 0);

    const std::string shown = messages([&] { start(); });
    EXPECT_EQ(shown, "") << "an installed plug-in starts without a warning";
    EXPECT_EQ(plugin.call(selector_shutdown), compile_ok);

    const std::vector<uint8_t> bytes = test_files::read_file(log);
    const std::string text(bytes.begin(), bytes.end());
    const std::string started = "***** Tamvista started at ";
    const std::string stopping = "***** Tamvista shutting down at ";
    // The log must begin with the start banner itself, not merely contain it.
    ASSERT_EQ(text.compare(0, started.size(), started), 0) << text;
    // "2026/12/12 20:40:00 *****\n" follows each banner's text.
    EXPECT_EQ(text.find(" *****\n"), started.size() + 19) << text;
    EXPECT_NE(text.find("\ntam created.\n"), std::string::npos) << text;
    const size_t last = text.rfind(stopping);
    ASSERT_NE(last, std::string::npos) << text;
    // The log ends with the shutdown banner: its text, the 19-character time, then the 7
    // characters " *****\n", with nothing after.
    EXPECT_EQ(text.size(), last + stopping.size() + 19 + 7) << text;

    // The missing extensions were written back, the stored one kept.
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_open_key(plat::hkey_current_user, plugin_key, plat::key_read, &key), 0);
    char value[16] = {};
    // One less than the buffer size, so that a value filling the whole allowance still leaves the
    // zero from the {} initialiser as its terminator.
    uint32_t size = sizeof value - 1;
    EXPECT_EQ(plat::reg_query_value(key, "video2ext", nullptr, value, &size), 0);
    EXPECT_STREQ(value, "m2v");
    // Reset before the next query, because the previous query overwrote size.
    size = sizeof value - 1;
    // vinfoext was never set by the test, so start-up wrote this value back.
    EXPECT_EQ(plat::reg_query_value(key, "vinfoext", nullptr, value, &size), 0);
    EXPECT_STREQ(value, "vaf");
    plat::reg_close_key(key);
}

TEST_F(PluginEntry, StartupWithoutAPluginFolderWarnsAndGoesOn)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_open_key(plat::hkey_local_machine, plugin_key, plat::key_all_access, &key), 0);
    // Removes the install folder that SetUp stored for every test.
    EXPECT_EQ(plat::reg_delete_value(key, "InstallPath"), 0);
    plat::reg_close_key(key);
    compile_info info{};
    const std::string shown = messages([&] { info = start(); });
    // Start-up warns with the name of the failed registry call but goes on and fills the record
    // anyway.
    EXPECT_NE(shown.find("Tamvista: RegQueryValueEx: "), std::string::npos) << shown;
    EXPECT_EQ(info.file_type, fourcc("TAMV"));
}
