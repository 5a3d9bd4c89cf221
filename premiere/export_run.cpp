// The two export selectors. The export run itself (frames pumped into the engine, audio, the
// output files) is not in this version: both selectors tell the user so and fail.
#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/strings.h"

namespace prem {

namespace {

constexpr const char* suite_names[] = {render_suite_name, audio_suite_name, error_suite_name};
constexpr int suite_count = sizeof suite_names / sizeof suite_names[0];

// The three suites of an export, given back when the export ends however it ends.
class acquired_suites {
public:
    explicit acquired_suites(suite_broker* broker) : broker_(broker)
    {
        for (int i = 0; i < suite_count; ++i) {
            const void* suite = nullptr;
            if (broker_->acquire(suite_names[i], suite_version, &suite) == 0 && suite)
                suites_[i] = suite;
        }
    }
    ~acquired_suites()
    {
        for (int i = 0; i < suite_count; ++i) {
            if (suites_[i])
                broker_->release(suite_names[i], suite_version);
        }
    }
    acquired_suites(const acquired_suites&) = delete;
    acquired_suites& operator=(const acquired_suites&) = delete;

    bool complete() const { return suites_[0] && suites_[1] && suites_[2]; }
    const render_suite* render() const { return static_cast<const render_suite*>(suites_[0]); }
    const audio_suite* audio() const { return static_cast<const audio_suite*>(suites_[1]); }

private:
    suite_broker* broker_;
    const void* suites_[suite_count] = {};
};

}  // namespace

int32_t compile_run(const host_interface*, const compile_record*)
{
    plugin_message_box(plugin_string(string_export_unavailable), box_icon::error, true);
    return compile_failed;
}

int32_t compile_run_suites(const host_interface* host, const compile_record_suites*)
{
    suite_broker* broker = host_suite_broker(host);
    if (!broker)
        return compile_no_suite_broker;
    const acquired_suites suites(broker);
    if (!suites.complete())
        return compile_failed;
    plugin_message_box(plugin_string(string_export_unavailable), box_icon::error, true);
    return compile_failed;
}

}  // namespace prem
