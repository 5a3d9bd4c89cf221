// The plug-in's own PCM export: the host's audio as 16-bit samples in a WAVE (44-byte RIFF
// header, little-endian) or AIFF (54-byte FORM header, big-endian) file. Selector 8 writes the
// file frame by frame and its header last; selector 13 writes it from the audio suite in one
// go before the video pass. Headers always count the bytes actually in the file, and a file
// stops growing where its size fields would overflow.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/audio/pcm_header.h"
#include "premiere/host_interface.h"

namespace prem {

// The headers are the engine's (engine/audio/pcm_header.h), as the batch encoder's are.
constexpr size_t wave_header_size = tam::wav_header_size;
constexpr size_t aiff_header_size = tam::aiff_header_size;

// Largest count of sample bytes the header of each format can state.
constexpr uint32_t wave_data_limit = tam::wav_data_limit;
constexpr uint32_t aiff_data_limit = tam::aiff_data_limit;

void wave_header(uint8_t (&out)[wave_header_size], int32_t channels, uint32_t sample_rate, uint32_t data_bytes);
// The AIFF header's sample frames are data_bytes / (2 x channels); its rate an 80-bit extended
// number (all zero for 0).
void aiff_header(uint8_t (&out)[aiff_header_size], int32_t channels, uint32_t sample_rate, uint32_t data_bytes);

// Selector 8: creates the file for the format (aiff) and sets its position behind the
// header; false when it cannot be created.
bool pcm_file_create(const char* path, bool aiff);
bool pcm_file_open();
// Sample bytes written so far.
uint32_t pcm_bytes_written();
// True once a write has failed (or the file reached its format's limit) in this export.
bool pcm_file_failed();

int32_t frame_audio_to_wav(int32_t n, const host_interface* host, const compile_record* record);
int32_t frame_audio_to_aiff(int32_t n, const host_interface* host, const compile_record* record);

// Writes the header from the byte count and closes the file; 0, or -1 when the header could
// not be written.
int32_t wav_file_finish(int32_t channels, uint32_t sample_rate);
int32_t aiff_file_finish(int32_t channels, uint32_t sample_rate);

// Selector 13: the whole file from the audio suite. 0, or -1 when the file cannot be created
// or the suite fails (the file then holds what was written, its header saying so).
// `chunk_seen` (tests) receives each chunk's sample count.
int32_t frame_audio_to_wav_suites(const compile_record_suites* record, const audio_suite* suite, const char* path);
int32_t frame_audio_to_aiff_suites(const compile_record_suites* record, const audio_suite* suite, const char* path);

}  // namespace prem
