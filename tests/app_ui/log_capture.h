// Sends the log, and with it the status lines (media::status_stream), to a temporary file for a
// test and gives back what was written.
#pragma once
#include <cstdio>
#include <string>

#include "media/log.h"

class log_capture {
public:
    log_capture()
        : file_(std::tmpfile()),
          previous_(media::log_stream.exchange(file_)),
          previous_status_(media::status_stream.exchange(file_)) {}
    ~log_capture() {
        media::status_stream = previous_status_;
        media::log_stream = previous_;
        std::fclose(file_);
    }
    std::string text() const {
        std::fflush(file_);
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

private:
    std::FILE* file_;
    std::FILE* previous_;
    std::FILE* previous_status_;
};
