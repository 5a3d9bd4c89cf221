#include "media/mov_reader.h"

#include <cstdio>

#include "media/source_reader.h"

namespace media {

CAV* mov_create(char* errbuf, uint8_t*, const char* path)
{
    reader_error(errbuf, "%s : QuickTime movies are not supported yet.", path);
    return nullptr;
}

}  // namespace media
