// The QuickTime movie reader, `MOV`: a reader of media/source_reader.h for the movie types
// the classes root names. It is built with the movie support; until then mov_create makes
// no reader and says so.
#pragma once
#include <cstdint>

namespace media {

class CAV;

// A movie reader for the file (its construction opens it), sharing the read buffer; null
// with the message in errbuf when there is none.
CAV* mov_create(char* errbuf, uint8_t* read_buffer, const char* path);

}  // namespace media
