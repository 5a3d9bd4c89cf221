// What the engine core calls of the rate control and of the information files.
#pragma once
#include "engine/tam.h"

namespace tam {

// Whether rate control serves the (checked) record: its mode and its information files.
// 0, or -1 with the reason in errbuf. Called by tam_encoding_init before a pass is prepared.
int rc_job_check(char* errbuf, const tam_params& params);

// The video information file. create 1 creates it and writes its header from the engine's
// record; create 0 maps an existing one and reads its settings back into `params` (with
// validate 1 after checking every record). 0, or -1 with the text in errbuf.
int vinfo_open(char* errbuf, tam_params* params, const char* name, int create, int* created, int validate);
// Writes and closes a written file, or flushes and unmaps a read one. 0 or -1; errbuf may be
// null, and then no text is written.
int vinfo_close(char* errbuf);
// Final-pass preparation of the records after the bit allocation, and a flush of the view.
int vinfo_prepare_pass2(char* errbuf);
int vinfo_flush(char* errbuf);
// Returns the information file's state to closed and empty.
void vinfo_reset();
// Final pass: replaces the source name in the mapped header and clears the records' stream
// offsets. 0 or -1.
int vinfo_set_source(char* errbuf, const char* source_name);

// The inverse 3:2 information file: created before the frame loop, closed after it. 0 or -1.
int i32info_create(char* errbuf, const char* name);
int i32info_close(char* errbuf);

// Bit allocation of a final pass over every record of the mapped file: constant rate (mode
// MPC) and variable rate (mode VBR), rates in bit/s. 0, or negative with the text in errbuf.
int alloc_2pass_cbr(char* errbuf, double rate_bps);
int alloc_2pass_vbr(char* errbuf, double average_bps, double minimum_bps, double maximum_bps, int alloc_param);

}  // namespace tam
