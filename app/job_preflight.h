// The checks a job passes before its run makes any file: its settings (job_check), its output
// names, that no output is its source, its external audio or another of its outputs, that
// each output can be written, and that its picture has a size the engine codes. A job that
// fails them leaves nothing behind, so an earlier run's output stays as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/tam.h"

struct encode_job;

// Room for the messages below, which name up to two paths.
constexpr size_t job_preflight_size = 2048;

// A two-pass job without the information file's name gets the one the encoder setting dialog
// gives: the video output's name with its extension replaced by the "vinfoext" setting. A
// name that would not fit the job's field is left empty (and refused by job_preflight).
void job_default_vaf_file(encode_job* job);

// 0, or -1 with the reason in errbuf (`size` characters), which names the file concerned.
int32_t job_preflight(const encode_job* job, char* errbuf, size_t size);

// The picture size that the parameters of a pass hand the engine, against what it codes
// (16 x 16 to 720 x 576): 0, or -1 with a message giving the source's own size and file.
int32_t job_picture_check(const encode_job* job, const tam_params& params, char* errbuf, size_t size);

// A failure of the job's source as a message that names the file: the text as it stands when
// it names the source or its external audio, else with the file's name in front.
void job_name_failure(const encode_job* job, const char* text, char* out, size_t size);

// Two paths name the same file: the same device and inode when both exist, else the same
// path once made absolute with its links and "." and ".." parts resolved.
bool same_file(const char* a, const char* b);
