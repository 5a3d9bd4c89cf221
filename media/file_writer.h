// The output file writer: every byte of the engine's streams reaches its file through one of
// two implementations behind the table `fexp_ops`. The engine asks for room for a piece
// (`fexp_get_buffer`), fills it in place and commits it (`fexp_commit`). The synchronous
// writer writes each piece at once; the overlapped writer gathers pieces in a ring and a
// thread of its own writes whole chunks with direct, sequential I/O at 64-bit offsets.
//
// Every operation that can fail writes its message into the caller's error text buffer,
// which has room for at least fexp_error_text_size characters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

struct fexp_writer;

namespace media {

struct fexp_ops {
    int (*fexp_thr_destroy)(fexp_writer* writer);
    int (*fexp_close)(fexp_writer* writer, char* errbuf);
    int (*fexp_commit)(fexp_writer* writer, char* errbuf, int32_t length);
    // `unused` is passed as 0 and ignored.
    int (*fexp_open)(fexp_writer* writer, char* errbuf, const char* name, int32_t unused);
    fexp_writer* (*fexp_thr_create)(int32_t chunk_size, int32_t max_commit, int32_t ring_size, int32_t priority);
    uint8_t* (*fexp_get_buffer)(fexp_writer* writer, char* errbuf, int32_t length);
    // Puts `length` bytes over bytes the file was given before, at `offset` (a header that is
    // only known at the end); called after the file's last commit, and the file holds them
    // when it is closed. 0, or -1 with the message.
    int (*fexp_rewrite)(fexp_writer* writer, char* errbuf, int64_t offset, const void* data, int32_t length);
};

extern const fexp_ops fexp_sync_ops;
extern const fexp_ops fexp_overlapped_ops;

// The program's writer, chosen once at start-up before any device exists.
extern fexp_ops fexp_table;
void fexp_select(bool overlapped);

// The two devices: fdev0 carries the video or multiplexed stream, fdev1 the audio stream.
extern fexp_writer* fdev0;
extern fexp_writer* fdev1;

struct fexp_device_params {
    int32_t chunk_size;
    int32_t max_commit;
    int32_t ring_size;
    int32_t priority;
};
constexpr fexp_device_params fdev0_params{262144, 524288, 2097152, 0};
constexpr fexp_device_params fdev1_params{65536, 524288, 2097152, 0};

// Creates fdev0 and then fdev1 with the table's operations; -1 when either creation failed
// (the one that was made stays). Destroy closes neither file: the caller closes them first.
int fexp_devices_create();
void fexp_devices_destroy();

// Largest message a writer operation writes, with its terminating zero.
constexpr size_t fexp_error_text_size = 2052;

// While the overlapped writer's ring is full, its room waits for the writer thread in waits of
// 100 ms and looks at this between them: once it reports a nonzero count of engine errors the
// room gives up and returns null (without a text: the engine has its error already), then and
// for every later piece that finds the ring full. The host installs the engine's error count
// here.
using fexp_error_probe = int (*)();
void fexp_set_error_probe(fexp_error_probe probe);

// File operations under the writers, replaceable by tests (a failing disk, a stream past
// 4 GiB without a real file). Each failing call leaves its code in plat::last_error().
struct fexp_file_io {
    plat::file* (*open)(const char* path, unsigned flags);
    bool (*write)(plat::file* f, const void* buf, size_t size, size_t* done);
    bool (*write_at)(plat::file* f, const void* buf, size_t size, int64_t offset, size_t* done);
    bool (*set_size)(plat::file* f, int64_t size);
    bool (*close)(plat::file* f);
};
// Null puts the real file operations back.
void fexp_set_file_io(const fexp_file_io* io);

}  // namespace media

// Engine host hooks: the room, commit and rewrite operations of the chosen table for one
// device.
uint8_t* fexp_get_buffer(fexp_writer* device, char* errbuf, int bytes);
int fexp_commit(fexp_writer* device, char* errbuf, int bytes);
int fexp_rewrite(fexp_writer* device, char* errbuf, int64_t offset, const void* data, int bytes);
