#include "media/audio_convert.h"

#include <cstdio>

#include "media/source_reader.h"

namespace media {

int acm_open(AVIbase*, char* errbuf, int32_t, int32_t)
{
    reader_error(errbuf, "The source's own audio cannot be converted yet.");
    return -1;
}

int acm_close(AVIbase*, char*) { return 0; }

}  // namespace media
