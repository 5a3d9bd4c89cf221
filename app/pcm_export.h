// Export of a job's audio, over its trimmed range, as an uncompressed 16-bit PCM file: WAVE
// (little-endian, 44-byte header) or AIFF (big-endian, 54-byte header). The samples come from
// the job's PCM reader (app/job_feed.h), already at the job's output rate and channel count.
// The header is written last, for the bytes actually written, so that a file ended by Cancel,
// by the end of the source or by a failed read plays (one whose writing failed is removed); a file that would pass the format's
// 32-bit size fields is ended at the last whole sample frame that fits.
#pragma once
#include <atomic>
#include <cstdint>

#include "app/job.h"
#include "engine/audio/pcm_header.h"

constexpr int32_t pcm_block_samples = 1024;  // sample frames read at a time

// Set by the progress window's Cancel; cleared when an export starts.
extern std::atomic<int32_t> output_abort;

// The "Outputting" progress of an export: the window program shows its dialog, other callers
// pass null for none.
class output_progress {
public:
    virtual ~output_progress() = default;
    // Shows the path and a bar of `range` steps (units of 65,536 bytes).
    virtual void open(const char* path, int32_t range) = 0;
    virtual void set_position(int32_t position) = 0;
    // Lets the window handle what is pending (Cancel sets output_abort).
    virtual void pump() = 0;
    virtual void close() = 0;
};

// The progress range of a job: frames x channels x rate x 2 bytes over the output frame rate,
// in units of 65,536 bytes.
int32_t output_progress_range(const encode_job* job);

// Writes the job's audio to its aud_file. 0 when the file was completed (also after Cancel or
// when the source ended early); nonzero with the message in errbuf (room for 2,048 characters)
// when the file cannot be made or written, the source cannot be opened or read, or the audio
// was cut at the format's size limit (the file is then complete up to there). A file that
// could not be written (a full disk) is removed, and the message names it:
// "WriteFile("<path>") : No space left on device (28)".
int32_t export_wav(output_progress* owner, encode_job* job, char* errbuf);
int32_t export_aiff(encode_job* job, char* errbuf, output_progress* owner);

// The export a job's aud_mode asks for (WAVE or AIFF; 0 and nothing for Layer II), showing
// the progress installed with set_output_progress (none without one). The message goes into
// errbuf, cut to job_error_size characters. The encoding run installs it as its audio-file
// export.
int32_t export_audio_file(encode_job* job, char* errbuf);
void set_output_progress(output_progress* progress);

// What an export writes, without the job: the file, its kind and format, where its samples
// come from, and the most data bytes it may hold.
struct pcm_export_request {
    const char* path;
    bool aiff;
    int32_t channels;
    int32_t rate;
    // Up to `count` sample frames at `position` into the buffer; 0 and the bytes delivered (0 at
    // the end), or a failure with its text in errbuf.
    int32_t (*read)(void* context, char* errbuf, int64_t position, int32_t count, void* buffer, int32_t buffer_size,
                    int32_t* out_bytes);
    void* context;
    uint32_t data_limit;
    output_progress* progress;
    int32_t progress_range;
};
// The file of a request, as export_wav and export_aiff write it once the source is open.
int32_t pcm_export_write(const pcm_export_request& request, char* errbuf);
