// The coverage data file format: file header, module record header, end
// marker.  Integers are 32-bit in the writing machine's byte order.
#ifndef NVR_DATAFILE_FORMAT_H
#define NVR_DATAFILE_FORMAT_H

#include "nvrmsnt64n.h"
#include "registry/errors.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#define DATA_FILE_STAMP "Nivra dat 8"
// The stamp of a file whose rewrite is not complete yet: every reader
// refuses it as one of another stamp.  Only its first byte differs, and it
// is no NUL, which a reader would pass over.
#define UNFINISHED_DATA_FILE_STAMP "?ivra dat 8"
#define END_MARKER "[EOF DATAFILE]"

enum : uint32_t { FIRST_MAGIC = 0x12345678u, SECOND_MAGIC = 0x9ABCDEF0u };
enum { STAMP_LENGTH = 11, DATE_LENGTH = 24, END_MARKER_LENGTH = 14, FILE_HEADER_SIZE = 48 };

// The longest module name a record can hold.
enum { MODULE_NAME_MAX = 261 };

// A module record's header as read from a file; module_name is a heap text
// owned by the caller once it is set.  header_bytes is what the header and
// the name took in the file, NUL bytes around the name included: the reader
// knows where the arrays start without asking the stream.
struct module_header {
    char *module_name;
    uint32_t stamp;
    uint32_t reset_count;
    uint32_t merge_count;
    uint32_t a_count;
    uint32_t b_count;
    uint32_t condition_count;
    uint32_t e_count;
    uint32_t sum_max_count;
    uint64_t header_bytes;
};

// Reads a token of at most limit bytes after any run of delimiters (the
// bytes of delimiters and NUL).  0, or 10 when the stream ended first.
nvr_error_code read_token(char *buffer, uint64_t limit, const char *delimiters, FILE *stream);

nvr_error_code read_file_header(FILE *stream, uint64_t *module_count);

// read_file_header, also handing back what the header took in the file,
// NUL bytes before the stamp included: where the records start, without
// asking the stream.
nvr_error_code read_counted_file_header(FILE *stream, uint64_t *module_count,
                                        uint64_t *header_bytes);
nvr_error_code read_module_header(FILE *stream, module_header *header);
nvr_error_code write_file_header(FILE *stream, uint32_t module_count);

// The file header of a rewrite in place: first with the unfinished stamp,
// then, once the rest of the content has reached the file, made true by
// writing the stamp's first byte over it.  A rewrite cut short at any byte
// leaves either its complete content or a file that every reader refuses.
// 0 or 11.
nvr_error_code write_unfinished_file_header(FILE *stream, uint32_t module_count);
nvr_error_code finish_file_header(FILE *stream);
nvr_error_code write_module_header(FILE *stream, const nvr_module *module);
nvr_error_code write_end_marker(FILE *stream);

// The bytes of a record's seven arrays.
uint64_t record_array_bytes(const module_header *header);

// The bytes of module's seven arrays.
uint64_t module_array_bytes(const nvr_module *module);

// The bytes of the whole record that write_module_header and the arrays
// make of module.
uint64_t module_record_bytes(const nvr_module *module);

// The date field: the local time in asctime's 24-character form.
void format_date_field(char field[DATE_LENGTH + 1]);

// The same form of a given time; null (a time that could not be converted)
// gives question marks, still 24 characters.
void format_date_text(const struct tm *local, char field[DATE_LENGTH + 1]);

#endif
