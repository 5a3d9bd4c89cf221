// CSV parameter files: one template as text lines of a value name, a comma and a decimal value,
// headed by a "Title" line, in the order of the template table (templates.h): 50 lines.
//
// The reader takes any file: lines longer than 255 characters are dropped whole, names are
// matched exactly (only "Title" and "Timecode ref offset" without regard to case), numbers
// are read modulo 2^32, and a value the program could not use leaves its field as it was
// (logged), as does a line without a number.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstdio>

struct encode_job;

// Writes the job to the open file and closes it: 0, or -1 when a line could not be written or
// the file not closed (a full disk).
int32_t csv_write(std::FILE* file, const encode_job* job);

// Reads a parameter file into the job; fields without a usable line keep their values.
// -1 when the file cannot be opened or is no regular file (a FIFO or a device is not waited
// on; the log says why), else 0.
int32_t csv_read(const char* path, encode_job* job);

// The same over text in memory (the reader's body), for callers that hold the file already.
void csv_parse(const char* text, size_t size, encode_job* job);
