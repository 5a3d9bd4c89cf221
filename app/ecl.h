// Encoder control list ("ECL") files: a whole batch list as text, one "[item]" section per row
// with the row's job as key lines (key=value), its inverse 3:2 lines and its source lines.
// ecl_write saves jobs in order; ecl_read appends the items of a file, re-opening and
// re-probing every source and fitting it to its output type.
//
// Values read are checked against the one table of app/setting_ranges.h, like those of
// templates: a value the program cannot use takes its default and the log says so; texts are cut to their fields; at most
// 32,768 inverse 3:2 lines are kept per item; a line longer than 512 characters, or one that
// holds a NUL byte, is dropped whole with a line in the log that gives its number, and every
// other line is read as it stands. Such a line that begins with "[" (NUL bytes and blanks
// aside) is a section line all the same: it starts a new item, so that no item is merged into
// the one before it; so does every other section line ("[ITEM]", "[item] ", "[foo]"), with a
// line in the log. Nothing else an item holds is passed over in silence: a line that is not a
// key of an item (a misspelt key, one with a blank before it) is logged and not used, and a
// number that is not written as one ("brate_idx=", "cbr_brate=4000k") is read as the reader
// reads it, with a line that gives the key, what was written and the number read. Lines that
// begin with ";" are remarks.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/job.h"

// The first line of every control list (with its line feed).
constexpr const char* ecl_header = "; Tamvista -- Encoder Control List\n";
// Longest line read, without its line feed.
constexpr size_t ecl_line_max = 512;

// Writes the jobs as a control list: 1, or 0 when the file cannot be created (a warning says
// "_tfopen(%s) failed: %s" with the system's text).
int ecl_write(const char* path, const std::vector<const encode_job*>& jobs);
// Writes them to an open stream.
void ecl_write_stream(std::FILE* file, const std::vector<const encode_job*>& jobs);

// Reads a control list from an open stream: each item, with its values checked, is handed to
// `item`, which owns it from then on (job_free). 1 when the stream was a control list, 0 when
// its first line is not the header. `origin` names the file in the log's lines.
int ecl_parse(std::FILE* file, const char* origin, const std::function<void(encode_job*)>& item);

// The keys an item's lines set, in file order.
using ecl_keys = std::vector<std::string>;
// The same, handing each item with the keys its lines set. `stop`, when given, is asked before
// each line: true (a signal asked the program to stop) ends the reading there, the item being
// read is not handed out, and the list is reported as dropped from that line on; -1 then.
int ecl_parse_keys(std::FILE* file, const char* origin,
                   const std::function<void(encode_job*, const ecl_keys&)>& item,
                   const std::function<bool()>& stop = {});

// Makes a parsed item ready for the list: opens and probes its source within the file's range,
// keeps the file's audio rate and channels where they are usable, fits it to its type and
// counts its frames, then lets its reader go (the run opens the source again), so that the
// item holds a few kilobytes of settings until it runs. True when the item can be kept; false
// (the message shown) when its source cannot be opened or probed. A first or last frame to
// encode outside the source is replaced, and so is each value of `written` (the keys the
// item's lines set) that the output type's rules or the source change, with a line in the log
// for each that names the key, its value and what is used ("<origin>: encode_last=61 cannot
// be used for this item's source, which has frames 0 to 59 (encode_last 1 to 60, or 0 for its
// end); 60 is used instead.").
bool ecl_finish_item(encode_job* job, const char* origin = nullptr, const ecl_keys* written = nullptr);

// ecl_parse of the file with every item finished; the items kept are handed to `add` in file
// order, the others freed. 1 when the file was a control list (even if items were dropped),
// 0 otherwise, with a warning; -1 when `stop` ended the reading (ecl_parse_keys), after the
// items before that line were handed out.
int ecl_read(const char* path, const std::function<void(encode_job*)>& add, const std::function<bool()>& stop = {});
