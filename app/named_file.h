// Files the program opens by a name a user gave it: control lists and parameter files it
// reads, and the log file it appends to. A FIFO or a device under such a name would hold the
// program in its open or its first read until some other program came along (for ever, with
// none), so these are opened without waiting: what is read must be a regular file, and a log
// file must take writes at once (a regular file, a terminal, /dev/null, a FIFO some program
// already reads). Anything else is refused with the reason.
#pragma once
#include <cstdio>
#include <string>

// Opens a regular file for reading ("r"): the stream, or null with the reason in *reason
// ("No such file or directory (2)", "a FIFO, not a regular file").
std::FILE* open_named_file_for_reading(const char* path, std::string* reason);

// Opens a log file for appending ("a"), made when it is missing: the stream, or null with the
// reason in *reason.
std::FILE* open_named_file_for_appending(const char* path, std::string* reason);

// Opens a file to write anew ("w": made, or emptied): the stream, or null with the reason in
// *reason (errno is set as well). A FIFO no program reads is refused rather than waited on.
std::FILE* open_named_file_for_writing(const char* path, std::string* reason);

// Removes what the program wrote and could not finish, but only a regular file: an output
// named /dev/null or another device is left where it is. True when a file was removed.
bool remove_unfinished_file(const char* path);

// A file the program made, known by its name and by the file it was when noted right after it
// was made: removing it takes the name away only while it still leads to that file (one moved
// away meanwhile, with another file under its name, is not the program's to remove).
struct made_output {
    std::string path;
    unsigned long long device = 0, inode = 0;
    bool noted = false;  // the file could be looked at when noted
};
made_output note_made_output(const char* path);
// As remove_unfinished_file, for the file noted: true when it was removed.
bool remove_made_output(const made_output& file);

// What a path names when it is there but is no regular file ("a FIFO", "a character device", "a
// folder", ...), found without opening it; null for a regular file or a path that is not there.
const char* named_file_irregular_kind(const char* path);
