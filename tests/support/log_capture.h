// What the program's log stream (media/log.h) receives while a capture lives, with the lines of
// its status stream in their places among them.
#pragma once
#include <cstdio>
#include <string>

#include "media/log.h"

class log_capture {
public:
    log_capture() : file_(std::tmpfile())
    {
        saved_ = media::log_stream.exchange(file_);
        saved_status_ = media::status_stream.exchange(file_);
    }
    ~log_capture()
    {
        media::status_stream.store(saved_status_);
        media::log_stream.store(saved_);
        std::fclose(file_);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const
    {
        std::string out;
        std::fflush(file_);
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            out += static_cast<char>(c);
        return out;
    }

private:
    std::FILE* file_;
    std::FILE* saved_;
    std::FILE* saved_status_;
};
