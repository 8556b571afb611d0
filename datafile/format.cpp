#include "datafile/format.h"

#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

// A module name is read a byte at a time, with no delimiter but NUL: the
// set is searched only when it has members.
static bool is_delimiter(int byte, const char *delimiters)
{
    return byte == 0 || (delimiters[0] != '\0' && strchr(delimiters, byte) != nullptr);
}

// read_token, also counting the bytes it takes from the stream: the skipped
// delimiters, the token and the delimiter that ends it.
static nvr_error_code read_counted_token(char *buffer, uint64_t limit, const char *delimiters,
                                         FILE *stream, uint64_t *taken)
{
    int byte;
    *taken = 0;
    do {
        byte = platform_read_byte(stream);
        if (byte == EOF) {
            buffer[0] = '\0';
            return NVR_ERR_READ;
        }
        ++*taken;
    } while (is_delimiter(byte, delimiters));

    uint64_t kept = 0;
    nvr_error_code result = NVR_ERR_NONE;
    for (;;) {
        buffer[kept++] = (char)byte;
        if (kept == limit)
            break;
        byte = platform_read_byte(stream);
        if (byte == EOF) {
            result = NVR_ERR_READ;
            break;
        }
        ++*taken;
        if (is_delimiter(byte, delimiters))
            break;
    }
    buffer[kept] = '\0';
    return result;
}

nvr_error_code read_token(char *buffer, uint64_t limit, const char *delimiters, FILE *stream)
{
    uint64_t taken;
    return read_counted_token(buffer, limit, delimiters, stream, &taken);
}

static bool read_u32(FILE *stream, uint32_t *value) { return fread(value, 4, 1, stream) == 1; }

static bool write_u32(FILE *stream, uint32_t value) { return fwrite(&value, 4, 1, stream) == 1; }

// Reads up to the module count; 1 and 2 come back at once, 10 is left for
// the end-of-file rule of read_file_header.
static nvr_error_code read_file_header_fields(FILE *stream, uint64_t *module_count,
                                              uint64_t *header_bytes)
{
    char token[DATE_LENGTH + 1];
    uint64_t stamp_bytes, date_bytes;
    if (read_counted_token(token, STAMP_LENGTH, "", stream, &stamp_bytes) != NVR_ERR_NONE)
        return NVR_ERR_READ;
    if (strcmp(token, DATA_FILE_STAMP) != 0)
        return NVR_ERR_BAD_STAMP;
    // The separator and the date are passed over unlooked at.
    if (read_counted_token(token, DATE_LENGTH, "|", stream, &date_bytes) != NVR_ERR_NONE)
        return NVR_ERR_READ;
    uint32_t value;
    if (!read_u32(stream, &value))
        return NVR_ERR_READ;
    if (value != FIRST_MAGIC)
        return NVR_ERR_NUMBER_FORMAT;
    if (!read_u32(stream, &value))
        return NVR_ERR_READ;
    if (value != SECOND_MAGIC)
        return NVR_ERR_NUMBER_FORMAT;
    if (!read_u32(stream, &value))
        return NVR_ERR_READ;
    *module_count = value;
    *header_bytes = stamp_bytes + date_bytes + 3 * 4;
    return NVR_ERR_NONE;
}

nvr_error_code read_counted_file_header(FILE *stream, uint64_t *module_count,
                                        uint64_t *header_bytes)
{
    nvr_error_code result = read_file_header_fields(stream, module_count, header_bytes);
    // A file that ends inside its header counts as one with a bad stamp.
    if (result == NVR_ERR_READ && feof(stream))
        return NVR_ERR_BAD_STAMP;
    return result;
}

nvr_error_code read_file_header(FILE *stream, uint64_t *module_count)
{
    uint64_t header_bytes;
    return read_counted_file_header(stream, module_count, &header_bytes);
}

enum { MODULE_HEADER_FIELDS = 10 };

// The fields of a record header in file order.
enum {
    FIELD_MAGIC,
    FIELD_NAME_LENGTH,
    FIELD_STAMP,
    FIELD_RESET_COUNT,
    FIELD_MERGE_COUNT,
    FIELD_A_COUNT,
    FIELD_B_COUNT,
    FIELD_CONDITION_COUNT,
    FIELD_E_COUNT,
    FIELD_SUM_MAX_COUNT
};

// The header's ten integers come in one read; they are then checked and
// stored one after another, as if read one by one: a field that the read
// did not deliver whole is a short read (10) at that field.
nvr_error_code read_module_header(FILE *stream, module_header *header)
{
    uint32_t fields[MODULE_HEADER_FIELDS];
    size_t delivered = fread(fields, 1, sizeof fields, stream) / 4;
    uint32_t *stored[MODULE_HEADER_FIELDS] = {nullptr,
                                              nullptr,
                                              &header->stamp,
                                              &header->reset_count,
                                              &header->merge_count,
                                              &header->a_count,
                                              &header->b_count,
                                              &header->condition_count,
                                              &header->e_count,
                                              &header->sum_max_count};
    for (size_t field = 0; field < MODULE_HEADER_FIELDS; field++) {
        if (field >= delivered)
            return NVR_ERR_READ;
        uint32_t value = fields[field];
        bool refused = (field == FIELD_MAGIC && value != FIRST_MAGIC) ||
                       (field == FIELD_NAME_LENGTH && (value < 1 || value > MODULE_NAME_MAX)) ||
                       ((field == FIELD_STAMP || field == FIELD_A_COUNT) && value == 0);
        if (refused)
            return NVR_ERR_BAD_DATA_FILE;
        if (stored[field] != nullptr)
            *stored[field] = value;
    }
    uint32_t name_length = fields[FIELD_NAME_LENGTH];
    header->module_name = (char *)malloc((size_t)name_length + 1);
    if (header->module_name == nullptr)
        return NVR_ERR_NO_MEMORY;
    uint64_t name_bytes;
    nvr_error_code result =
        read_counted_token(header->module_name, name_length, "", stream, &name_bytes);
    if (result == NVR_ERR_NONE) {
        header->module_name[name_length] = '\0';
        header->header_bytes = sizeof fields + name_bytes;
    }
    return result;
}

static uint64_t array_bytes(uint64_t a, uint64_t b, uint64_t condition, uint64_t e,
                            uint64_t sum_max)
{
    return 4 * (a + b + 2 * condition + e + 2 * sum_max);
}

uint64_t record_array_bytes(const module_header *header)
{
    return array_bytes(header->a_count, header->b_count, header->condition_count, header->e_count,
                       header->sum_max_count);
}

uint64_t module_array_bytes(const nvr_module *module)
{
    return array_bytes(module->a_count, module->b_count, module->condition_count, module->e_count,
                       module->sum_max_count);
}

uint64_t module_record_bytes(const nvr_module *module)
{
    return MODULE_HEADER_FIELDS * 4 + strlen(module->module_name) + module_array_bytes(module);
}

// Formatted here rather than by asctime or strftime: the Windows CRT pads
// the day with a zero, and strftime's names follow the locale.
void format_date_text(const struct tm *local, char field[DATE_LENGTH + 1])
{
    static const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (local == nullptr || local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 ||
        local->tm_mon > 11) {
        memcpy(field, "??? ??? ?? ??:??:?? ????", DATE_LENGTH + 1);
        return;
    }
    // Years of more than four digits are cut at the field's 24 bytes.
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    snprintf(field, DATE_LENGTH + 1, "%s %s %2d %02d:%02d:%02d %4d", weekdays[local->tm_wday],
             months[local->tm_mon], local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec,
             local->tm_year + 1900);
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
}

void format_date_field(char field[DATE_LENGTH + 1])
{
    time_t now = time(nullptr);
    struct tm local;
    format_date_text(platform_local_time(now, &local) ? &local : nullptr, field);
}

static nvr_error_code write_header_with_stamp(FILE *stream, const char *stamp,
                                              uint32_t module_count)
{
    char date[DATE_LENGTH + 1];
    format_date_field(date);
    if (fprintf(stream, "%s|%24s", stamp, date) < 0)
        return NVR_ERR_WRITE;
    if (!write_u32(stream, FIRST_MAGIC) || !write_u32(stream, SECOND_MAGIC) ||
        !write_u32(stream, module_count))
        return NVR_ERR_WRITE;
    return NVR_ERR_NONE;
}

nvr_error_code write_file_header(FILE *stream, uint32_t module_count)
{
    return write_header_with_stamp(stream, DATA_FILE_STAMP, module_count);
}

nvr_error_code write_unfinished_file_header(FILE *stream, uint32_t module_count)
{
    return write_header_with_stamp(stream, UNFINISHED_DATA_FILE_STAMP, module_count);
}

// The content is flushed before the stamp is made true, and the stamp's one
// byte after it: a process killed in between leaves the refused stamp.
nvr_error_code finish_file_header(FILE *stream)
{
    if (fflush(stream) != 0 || platform_seek_to(stream, 0) != 0 ||
        fputc(DATA_FILE_STAMP[0], stream) == EOF || fflush(stream) != 0)
        return NVR_ERR_WRITE;
    return NVR_ERR_NONE;
}

// The ten integers in one write and the name, without its NUL, in another.
nvr_error_code write_module_header(FILE *stream, const nvr_module *module)
{
    size_t name_length = strlen(module->module_name);
    const uint32_t fields[MODULE_HEADER_FIELDS] = {
        FIRST_MAGIC,         (uint32_t)name_length, module->stamp,   module->reset_count,
        module->merge_count, module->a_count,       module->b_count, module->condition_count,
        module->e_count,     module->sum_max_count};
    if (fwrite(fields, sizeof fields, 1, stream) != 1 ||
        fwrite(module->module_name, 1, name_length, stream) != name_length)
        return NVR_ERR_WRITE;
    return NVR_ERR_NONE;
}

nvr_error_code write_end_marker(FILE *stream)
{
    return fputs(END_MARKER, stream) < 0 ? NVR_ERR_WRITE : NVR_ERR_NONE;
}
