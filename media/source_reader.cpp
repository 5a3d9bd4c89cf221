#include "media/source_reader.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/avi_reader.h"
#include "media/frame_ring.h"
#include "media/mov_reader.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace media {

namespace {

std::atomic<reader_string_loader> g_string_loader{nullptr};

// ---- Silence: the audio of a reader without an audio source ----

int silent_close(CAV*, char*) { return 0; }
int silent_seek(CAV*, char*, int32_t) { return 0; }

// count samples of 16-bit stereo silence, as many as the buffer holds.
int silent_read(CAV*, char*, int32_t, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples)
{
    const int32_t n = std::max(0, std::min(count, size / 4));
    if (n > 0)
        std::memset(buffer, 0, static_cast<size_t>(n) * 4);
    *bytes = n * 4;
    *samples = n;
    return 0;
}

int silent_format(CAV*, char*, wave_format_ex* format, int32_t* start)
{
    std::memset(format, 0, sizeof *format);
    *start = 0;
    return 0;
}

// ---- An external audio file ----

int external_close(CAV* reader, char*) { return reader->close_external_audio(); }

int external_seek(CAV* reader, char* errbuf, int32_t position)
{
    const int r = ext_audio_seek(&reader->ext_audio, position);
    if (r)
        reader_error_copy(errbuf, reader->ext_audio.error_text);
    return r;
}

int external_read(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer, int32_t size,
                  int32_t* bytes, int32_t* samples)
{
    const int r = ext_audio_read(&reader->ext_audio, position, count, buffer, size, bytes, samples);
    if (r)
        reader_error_copy(errbuf, reader->ext_audio.error_text);
    return r;
}

int external_format(CAV* reader, char*, wave_format_ex* format, int32_t* start)
{
    std::memcpy(format, &reader->ext_audio.format.format, sizeof *format);
    *start = 0;
    return 0;
}

bool extension_is(const char* extension, const char* wanted) { return strcasecmp(extension, wanted) == 0; }

// The default value of a classes-root key, at most `size` bytes with its terminator.
bool classes_default(const char* key_name, char* value, uint32_t size)
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_classes_root, key_name, plat::key_query_value, &key) != 0)
        return false;
    uint32_t type = 0;
    uint32_t n = size;
    const int r = plat::reg_query_value(key, "", &type, value, &n);
    plat::reg_close_key(key);
    if (r != 0 || (type != plat::reg_sz && type != plat::reg_expand_sz) || n == 0)
        return false;
    value[std::min(n, size - 1)] = '\0';
    return true;
}

}  // namespace

void reader_error(char* errbuf, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(errbuf, reader_error_room, format, ap);
    va_end(ap);
}

void reader_error_copy(char* errbuf, const char* text)
{
    const size_t n = std::min(std::strlen(text), reader_error_room - 1);
    std::memmove(errbuf, text, n);
    errbuf[n] = '\0';
}

int32_t decode_format_bytes(int32_t format)
{
    switch (format) {
    case decode_yuy2: return 2;
    case decode_rgb32_bu:
    case decode_rgb32_td: return 4;
    case decode_rgb24_bu:
    case decode_rgb24_td: return 3;
    default: return 0;
    }
}

// ---- CAV ----

CAV::CAV(uint8_t* buffer) : read_buffer(buffer), last_destination(buffer) { install_audio_defaults(); }

CAV::~CAV() { CAV::release(); }

void CAV::release() { close_external_audio(); }

CAV* CAV::destroy(uint32_t flags)
{
    release();
    if (flags & 1) {
        delete this;
        return nullptr;
    }
    return this;
}

void CAV::install_audio_defaults()
{
    audio_close = silent_close;
    audio_seek = silent_seek;
    audio_read = silent_read;
    audio_format = silent_format;
}

int CAV::close_external_audio()
{
    if (ext_audio_is_open(&ext_audio)) {
        ext_audio_close(&ext_audio);
        install_audio_defaults();
    }
    return 0;
}

int CAV::read_frame(char* errbuf, int32_t frame, uint8_t* destination)
{
    decoder_index = 0;
    if (!convert0) {
        reader_error_copy(errbuf, "The video decoder is not prepared.");
        return -1;
    }
    return convert0(this, errbuf, frame, destination);
}

int CAV::read_frame_seek(char* errbuf, int32_t frame, uint8_t* destination)
{
    return read_frame(errbuf, frame, destination);
}

int CAV::read_frame_dec1(char* errbuf, int32_t frame, uint8_t* destination)
{
    decoder_index = 1;
    if (!convert1) {
        reader_error_copy(errbuf, "The video decoder is not prepared.");
        return -1;
    }
    return convert1(this, errbuf, frame, destination);
}

CAV* CAV::clear_flag()
{
    flag_word = 0;
    return this;
}

bool CAV::has_audio() const { return ext_audio_is_open(&ext_audio); }

bool CAV::is_audio_open() const { return ext_audio_is_open(&ext_audio); }

int CAV::open_audio(char* errbuf, const char* external_path, int32_t, int32_t channels)
{
    if (!external_path || !*external_path)
        return close_external_audio();
    close_external_audio();
    const int r = ext_audio_open(&ext_audio, external_path, channels);
    if (r) {
        reader_error_copy(errbuf, ext_audio.error_text);
        return r;
    }
    // An external file's samples come at its own rate, in the channels asked for.
    audio_close = external_close;
    audio_seek = external_seek;
    audio_read = external_read;
    audio_format = external_format;
    return 0;
}

// ---- Factory ----

int source_check_open(CAV** reader)
{
    if (*reader && (*reader)->is_video_open())
        return 0;
    if (*reader)
        (*reader)->destroy(1);
    *reader = nullptr;
    return -1;
}

int source_open(char* errbuf, const char* video_path, CAV** reader)
{
    *reader = nullptr;
    const char* dot = std::strrchr(video_path, '.');
    if (!dot) {
        reader_error(errbuf, "%s : unknown type", video_path);
        return -1;
    }
    if (extension_is(dot, ".avi")) {
        *reader = new AVI2(errbuf, compressed_buffer, video_path);
        return source_check_open(reader);
    }
    class_id handler{};
    if (avifile_handler_clsid(&handler, dot + 1)) {
        *reader = new AVI1(errbuf, compressed_buffer, video_path, &handler);
        return source_check_open(reader);
    }
    if (is_quicktime_type(dot)) {
        *reader = mov_create(errbuf, compressed_buffer, video_path);
        return source_check_open(reader);
    }
    reader_error(errbuf, "%s : unknown type", video_path);
    return -1;
}

bool parse_class_id(const char* text, class_id* id)
{
    // {00020000-0000-0000-C000-000000000046}: Data1 (4 bytes), Data2 and Data3 (2 each) are
    // stored little-endian, Data4 (8 bytes) in order.
    static constexpr int groups[5] = {8, 4, 4, 4, 12};
    if (std::strlen(text) != 38 || text[0] != '{' || text[37] != '}')
        return false;
    uint8_t digits[16];
    int n = 0;
    const char* p = text + 1;
    for (int g = 0; g < 5; ++g) {
        for (int k = 0; k < groups[g]; k += 2) {
            const int hi = plat::hex_digit(p[k]);
            const int lo = plat::hex_digit(p[k + 1]);
            if (hi < 0 || lo < 0)
                return false;
            digits[n++] = static_cast<uint8_t>(hi << 4 | lo);
        }
        p += groups[g];
        if (g < 4 && *p++ != '-')
            return false;
    }
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        id->bytes[i] = digits[order[i]];
    return true;
}

bool avifile_handler_clsid(class_id* id, const char* extension)
{
    char key[300];
    if (std::snprintf(key, sizeof key, "AVIFile\\Extensions\\%s", extension) >= static_cast<int>(sizeof key))
        return false;
    char value[64];
    return classes_default(key, value, sizeof value) && parse_class_id(value, id);
}

bool is_quicktime_type(const char* extension)
{
    char value[128];
    return classes_default(extension, value, sizeof value) && std::strncmp(value, "QuickTime", 9) == 0;
}

void reader_set_string_loader(reader_string_loader loader) { g_string_loader.store(loader); }

std::string reader_string(int id)
{
    if (reader_string_loader loader = g_string_loader.load()) {
        std::string text = loader(id);
        if (!text.empty())
            return text;
    }
    return id == reader_string_no_codec ? "Couldn't find appopriate video codec for '%c%c%c%c'." : "";
}

}  // namespace media
