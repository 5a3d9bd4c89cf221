// The inverse 3:2 information file: the input stage's 256-byte field statistics record of every
// picture it decides with inverse 3:2 processing, written in order through a 16 KB buffer. The
// file is created before the frame loop and closed after it; nothing reads it back.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/ratecontrol/vinfo.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tam {

namespace {

constexpr size_t buffer_bytes = 16384;
static_assert(buffer_bytes % i32info_record_bytes == 0);

plat::file* file = nullptr;
char name[tam_name_size];
alignas(64) uint8_t buffer[buffer_bytes];
size_t buffered = 0;

void file_message(char* errbuf, const char* what, int code)
{
    char text[tam_name_size + 64];
    std::snprintf(text, sizeof text, "%s <%s>", what, name);
    info_file_error(text, errbuf, static_cast<uint32_t>(code));
}

// Writes the buffered records. 0, or -1 with the text.
int drain(char* errbuf)
{
    size_t done = 0;
    if (buffered && (!plat::file_write(file, buffer, buffered, &done) || done != buffered)) {
        const int code = done != buffered && plat::last_error() == 0 ? ENOSPC : plat::last_error();
        file_message(errbuf, "Could not write the inverse 3:2 information file", code);
        buffered = 0;
        return -1;
    }
    buffered = 0;
    return 0;
}

}  // namespace

int i32info_create(char* errbuf, const char* file_name)
{
    if (file)
        i32info_close(nullptr);
    std::memset(name, 0, sizeof name);
    std::strncpy(name, file_name ? file_name : "", sizeof name - 1);
    buffered = 0;
    file = plat::file_open(name, plat::open_write | plat::open_create_always | plat::open_sequential);
    if (!file) {
        file_message(errbuf, "Could not create the inverse 3:2 information file", plat::last_error());
        return -1;
    }
    return 0;
}

int i32info_append(char* errbuf, const uint8_t* record)
{
    if (!file) {
        errbuf_set(errbuf, "The inverse 3:2 information file is not open");
        return -1;
    }
    if (buffered == buffer_bytes && drain(errbuf) != 0)
        return -1;
    std::memcpy(buffer + buffered, record, i32info_record_bytes);
    buffered += i32info_record_bytes;
    return 0;
}

int i32info_close(char* errbuf)
{
    if (!file)
        return 0;
    int result = drain(errbuf);
    if (!plat::file_close(file) && result == 0) {
        file_message(errbuf, "Could not close the inverse 3:2 information file", plat::last_error());
        result = -1;
    }
    file = nullptr;
    return result;
}

}  // namespace tam
