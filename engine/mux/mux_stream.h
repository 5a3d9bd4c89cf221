// One stream of a multiplexed stream as the multiplexers keep it: its decoder-buffer model,
// the buffer bound its packets name, the time offset of its stamps and where its access units
// stand; and the rules shared by every multiplexer: when the streams start, what the next
// video or audio packet carries, and which of the two goes next.
//
// Access units come from the engine's queues (video_au_queue, audio_au_queue): a unit is
// scanned when the multiplexer has looked at it, and written when its bytes have been copied
// into packets.
#pragma once
#include <cstdint>

#include "engine/mux/au_queue.h"
#include "engine/mux/std_buffer.h"
#include "engine/mux/system_layout.h"
#include "engine/tam.h"

namespace tam {

// What a multiplexer step returns: it waits for more access units, the output device failed
// (text in errbuf), or flushing has finished the stream.
inline constexpr int mux_waiting = 0;
inline constexpr int mux_device_failed = -1;
inline constexpr int mux_flushed = -8;

// The packets an MPEG-1 system stream or MPEG-2 program stream can be cut into: room for a pack
// header, a packet header and a payload at the least; at the most 2,048 bytes, as the sound's
// packets must fit the 4,096-byte audio buffer beside the frames it still holds. An audio packet
// waits until the buffer has room for its whole payload: with payloads near the buffer's size
// that comes too late for the frame being decoded (from about 2,100 bytes at 300 kbit/s video
// and 384 kbit/s sound, 3,500 at 1.5 Mbit/s and 224 kbit/s), and above 4,096 never.
inline constexpr int32_t mux_smallest_packet = 64;
inline constexpr int32_t mux_largest_packet = 2048;
inline bool mux_packet_size_ok(int32_t packet_size, int32_t packets_per_pack)
{
    return packet_size >= mux_smallest_packet && packet_size <= mux_largest_packet && packets_per_pack >= 1;
}

// The audio buffer of every multiplex: 4 KB, which hold a Layer II frame of 384 kbit/s at 32 kHz
// beside a packet's payload.
inline constexpr int32_t mux_audio_buffer = 4096;

// mux_rate, in units of 50 bytes a second, for `bytes_per_second`: rounded up, at least 1.
uint32_t mux_rate_for(double bytes_per_second);

// One piece of the stream on `device`: asks for `bytes`, fills them and commits them, counting
// them in *written. 0, or -1 with the device's text in errbuf.
template <class Fill>
int mux_write(fexp_writer* device, char* errbuf, int32_t bytes, int64_t* written, Fill fill)
{
    uint8_t* out = fexp_get_buffer(device, errbuf, bytes);
    if (!out)
        return -1;
    fill(out);
    if (fexp_commit(device, errbuf, bytes) < 0)
        return -1;
    *written += bytes;
    return 0;
}

struct mux_stream {
    std_buffer buffer;
    buffer_bound bound;    // as the packets' buffer fields and the system header name it
    int64_t time_offset;   // 90 kHz, added to every stamp and removal time of the stream
    int32_t pending;       // the next packet takes the stamps of the oldest unit not yet written
    int32_t started;       // the multiplexer has taken the stream's first unit
    int64_t scanned_time;  // DTS (video) or PTS (audio) of the unit scanned last, without offset
    int64_t written;       // payload bytes copied into packets
    // Where the I picture scanned last begins in the stream, or -1. With I pictures opening
    // packets, an I picture ahead of the written bytes limits the packets before it.
    int64_t i_picture_at;
    // When the units copied out so far reached the decoder against their removal times.
    unit_arrival arrival;
};

// When stream byte `position` reaches the decoder (90 kHz), in the pack that begins at
// `pack_position` with the SCR `pack_scr` (90 kHz): the SCR is when the pack's byte 8, which
// holds the SCR's last bit, arrives, and the bytes come `ticks_per_byte` apart.
inline double byte_arrival(double pack_scr, int64_t pack_position, int64_t position, double ticks_per_byte)
{
    return pack_scr + double(position - pack_position - 8) * ticks_per_byte;
}

// The time offset of a multiplex's stamps. The encoder's buffer model takes the video in at its
// rate from the first byte on and removes the first picture `first_removal` ticks later (0 when
// the pass has no such model); every later picture it removes in time. The multiplex removes
// each picture `offset` ticks after its own decoding time, and its first video byte reaches the
// decoder at `first_video_byte`: when it removes the pictures later than the model by at least
// what it may fall behind the video rate, every picture arrives in time. As its mux_rate
// carries the video faster than its rate beside the sound, it falls behind the model by no
// more than the payload of a packet that a full buffer holds back, a buffer of sound sent
// ahead of the video, the packet that carries a picture's last bytes, and one more payload for
// every packet the video may give up in between (`extra_packets`: a packet cut short before an
// I picture); `video_payload` is a video packet's payload and `video_rate` the video's rate in
// bit/s. `offset` is the multiplexer's own (90% of its buffer at mux_rate), which it keeps
// when that is later.
int64_t video_time_offset(int64_t offset, double first_removal, double first_video_byte, int32_t video_payload,
                          int32_t extra_packets, double video_rate);

// 0 while every unit of both streams copied out so far reached the decoder by its removal time;
// else -1 with the text: the multiplex at `mux_rate` (50 bytes a second) cannot carry the
// stream in its decoder's buffer model, and ends the pass rather than write one that breaks it.
int mux_arrival_check(char* errbuf, const mux_stream& video, const mux_stream& audio, uint32_t mux_rate);

// A stream before its first unit: an empty buffer of `buffer_bytes`.
void mux_stream_init(mux_stream* s, const char* name, int32_t buffer_bytes, buffer_bound bound, int64_t time_offset);

// Starts video with its first unit (whose PTS the audio offset takes, so that the first audio
// sample is presented with the first picture) and then audio with its first unit. True when
// both have started.
bool mux_streams_start(mux_stream* video, mux_stream* audio);

// The start of every multiplexer step: 1 when the step goes on, mux_waiting until both streams
// have started, -1 with the text when flushing a stream without video. A stream whose audio
// never came is flushed with its video alone, and mux_flush_result reports it.
int mux_step_start(char* errbuf, mux_stream* video, mux_stream* audio, int flush);
// What a flush that has written the whole stream returns: mux_flushed, or -1 with the text when
// the stream holds no audio.
int mux_flush_result(char* errbuf, const mux_stream& audio);

// What the next packet of a stream carries: its payload bytes and its stamps (offsets added).
struct packet_plan {
    int32_t bytes;
    packet_stamps stamps;
    bool opens_i_picture;  // the payload begins with an I picture's first byte
};

// The next video packet with room for `space` payload bytes. Its stamps are those of the first
// picture whose start code begins in it (PTS alone for a B picture); a picture whose start code
// falls into a later packet gives its stamps to that packet. With i_picture_packets an I picture
// always opens a packet: every packet before it ends at or before the I picture's first byte,
// also when the packet that opens the I picture before it is cut short.
packet_plan plan_video_packet(mux_stream* video, int32_t space, bool i_picture_packets = false);

// The next audio packet with room for `space` payload bytes; its PTS is that of the first unit
// that begins in it.
packet_plan plan_audio_packet(mux_stream* audio, int32_t space);

// Copies the planned payload out of the queue, entering it into the stream's buffer model; its
// first byte reaches the decoder at `first_byte`, each further one `ticks_per_byte` later.
void copy_video_payload(mux_stream* video, uint8_t* out, int32_t bytes, double first_byte, double ticks_per_byte);
void copy_audio_payload(mux_stream* audio, uint8_t* out, int32_t bytes, double first_byte, double ticks_per_byte);

// Which streams may take the next packet. Without flushing the step goes on only when each
// queue holds a full payload; flushing, a stream qualifies while any of its bytes wait, and the
// stream is drained when none do. A stream that qualifies keeps qualifying only when its buffer,
// drained up to `drain_time`, has room for a full payload.
enum class queues_state { wait, ready, drained };
struct next_packet {
    queues_state state;
    bool video_ok;
    bool audio_ok;
};
next_packet mux_next_packet(mux_stream* video, mux_stream* audio, int flush, int32_t video_space,
                            int32_t audio_space, int64_t drain_time);

enum packet_choice { choose_video, choose_audio, choose_padding };

// The next packet of a multiplexer: when the audio unit scanned last is presented no earlier
// than the video unit scanned last is decoded, video if it qualifies, else audio, else padding;
// otherwise audio first.
packet_choice choose_packet(const mux_stream& video, const mux_stream& audio, bool video_ok, bool audio_ok);

}  // namespace tam
