// The buffered stream of a data file, with a buffer of its own: large
// enough that the many small reads and writes of a flush rarely reach the
// file (glibc ignores the size asked for without a buffer).
#ifndef NVR_DATAFILE_DATA_FILE_STREAM_H
#define NVR_DATAFILE_DATA_FILE_STREAM_H

#include "registry/errors.h"

#include <stdio.h>

struct data_file_stream {
    FILE *file;
    char *buffer; // what was allocated for the stream's buffer; null: its own
};

// false, with errno set, when the file cannot be opened in mode.
bool open_data_file(data_file_stream *stream, const char *data_file_name, const char *mode);

// Closes a stream given up on, without looking at the result.
void abandon_data_file(data_file_stream *stream);

// Flushes and closes a stream that was written whole.  A failed flush
// counts as a failed close: some CRTs report success from fclose after its
// own flush failed.  0, or 4 with the message arguments stored.
nvr_error_code close_written_data_file(data_file_stream *stream, const char *data_file_name);

#endif
