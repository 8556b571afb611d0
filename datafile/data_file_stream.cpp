#include "datafile/data_file_stream.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

enum { DATA_FILE_BUFFER_SIZE = 64 * 1024, BUFFER_ALIGNMENT = 4096 };

// The buffer starts on a page: the kernel copies whole buffers between it
// and the file's pages, and from an address off the page it copies at half
// the speed or less.
static char *page_aligned(char *memory)
{
    return memory + (BUFFER_ALIGNMENT - (uintptr_t)memory % BUFFER_ALIGNMENT) % BUFFER_ALIGNMENT;
}

bool open_data_file(data_file_stream *stream, const char *data_file_name, const char *mode)
{
    stream->buffer = nullptr;
    stream->file = fopen(data_file_name, mode);
    if (stream->file == nullptr)
        return false;
    stream->buffer = (char *)malloc(DATA_FILE_BUFFER_SIZE + BUFFER_ALIGNMENT);
    if (stream->buffer != nullptr &&
        setvbuf(stream->file, page_aligned(stream->buffer), _IOFBF, DATA_FILE_BUFFER_SIZE) != 0) {
        free(stream->buffer);
        stream->buffer = nullptr;
    }
    return true;
}

static int close_and_release(data_file_stream *stream)
{
    int closed = fclose(stream->file);
    // free may change errno, which callers still read for their message.
    int close_errno = errno;
    free(stream->buffer);
    stream->file = nullptr;
    stream->buffer = nullptr;
    errno = close_errno;
    return closed;
}

void abandon_data_file(data_file_stream *stream) { close_and_release(stream); }

nvr_error_code close_written_data_file(data_file_stream *stream, const char *data_file_name)
{
    int flushed = fflush(stream->file);
    int flush_errno = errno;
    int closed = close_and_release(stream);
    // The earlier failure is the one reported, even if fclose has set errno since.
    if (flushed != 0)
        errno = flush_errno;
    if (flushed != 0 || closed != 0) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_CLOSE;
    }
    return NVR_ERR_NONE;
}
