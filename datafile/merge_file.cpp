// Merging a group into its existing data file, rewritten in place.
//
// The file is read in two passes before anything is written.  The first
// checks the whole file up to its end marker and loads the records that no
// module of the group has; it changes no module.  When the new content is
// longer than the file, the file is then grown to its new length, so that a
// full disk shows before anything has changed.  Only then does the second
// pass merge the stored counts into the group's modules, reading each of
// their arrays once.  So a file that turns out broken, or that cannot grow,
// leaves every module as it was, and a caller that flushes again counts
// nothing twice.
#include "datafile/data_files.h"

#include "datafile/data_file_stream.h"
#include "datafile/format.h"
#include "datafile/merge_counters.h"
#include "datafile/module_index.h"
#include "datafile/write_counters.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// Arrays up to this size are read past, larger ones sought past: a seek
// throws the stream's buffer away.
enum { LONGEST_READ_PAST = 64 * 1024 };

// The second message argument of a read that met the end of the file: the
// text of errno would say "Success" there.
static const char END_OF_FILE_TEXT[] = "unexpected end of file";

// The file being read, and where its reading stands.
struct stored_file {
    FILE *stream;
    uint64_t size;     // the file's length when it was opened
    uint64_t position; // the stream's position, tracked record by record
    bool ended_early;  // a record claimed more bytes than the file holds
};

static bool same_layout(const nvr_module *module, const module_header *header)
{
    return module->stamp == header->stamp && module->a_count == header->a_count &&
           module->b_count == header->b_count &&
           module->condition_count == header->condition_count &&
           module->e_count == header->e_count && module->sum_max_count == header->sum_max_count;
}

// Passes over a record's arrays, by the counts the record gives.
static nvr_error_code pass_over_arrays(FILE *stream, const module_header *header)
{
    uint64_t distance = record_array_bytes(header);
    if (distance > LONGEST_READ_PAST)
        return platform_seek_forward(stream, distance) == 0 ? NVR_ERR_NONE : NVR_ERR_READ;
    char skipped[4096];
    while (distance > 0) {
        size_t wanted = distance < sizeof skipped ? (size_t)distance : sizeof skipped;
        if (fread(skipped, 1, wanted, stream) != wanted)
            return NVR_ERR_READ;
        distance -= wanted;
    }
    return NVR_ERR_NONE;
}

static nvr_error_code read_end_marker(FILE *stream)
{
    char token[END_MARKER_LENGTH + 1];
    if (read_token(token, END_MARKER_LENGTH, "", stream) != NVR_ERR_NONE)
        return NVR_ERR_READ;
    return strcmp(token, END_MARKER) == 0 ? NVR_ERR_NONE : NVR_ERR_BAD_STAMP;
}

// Reads the file header and learns where the records start.
static nvr_error_code read_header_of(stored_file *file, uint64_t *module_count)
{
    nvr_error_code result = read_file_header(file->stream, module_count);
    if (result != NVR_ERR_NONE)
        return result;
    int64_t position = platform_stream_position(file->stream);
    if (position < 0)
        return NVR_ERR_READ;
    file->position = (uint64_t)position;
    return NVR_ERR_NONE;
}

// Checks that the arrays of the record whose header was just read lie
// within the file, before anything is allocated for them or read past: a
// broken count must not make the merge ask for gigabytes.
static nvr_error_code check_arrays_fit(stored_file *file, const module_header *header)
{
    file->position += header->header_bytes;
    uint64_t arrays = record_array_bytes(header);
    if (file->position > file->size || arrays > file->size - file->position) {
        file->ended_early = true;
        return NVR_ERR_READ;
    }
    file->position += arrays;
    return NVR_ERR_NONE;
}

// First pass: every header, the end marker, and the records to carry over.
static nvr_error_code check_and_load(stored_file *file, const module_index *group,
                                     nvr_module **loaded, uint32_t *loaded_count)
{
    FILE *stream = file->stream;
    uint64_t module_count;
    nvr_error_code result = read_header_of(file, &module_count);
    for (uint64_t i = 0; result == NVR_ERR_NONE && i < module_count; i++) {
        module_header header = {};
        result = read_module_header(stream, &header);
        if (result == NVR_ERR_NONE)
            result = check_arrays_fit(file, &header);
        if (result == NVR_ERR_NONE) {
            if (find_module(group, header.module_name) != nullptr) {
                result = pass_over_arrays(stream, &header);
            } else {
                result = load_file_module(&header, stream, loaded);
                if (result == NVR_ERR_NONE)
                    ++*loaded_count;
            }
        }
        free(header.module_name);
    }
    return result == NVR_ERR_NONE ? read_end_marker(stream) : result;
}

// The length of the content that the rewrite will write.
static uint64_t new_content_length(const module_ref *modules, const nvr_module *loaded)
{
    uint64_t length = FILE_HEADER_SIZE + END_MARKER_LENGTH;
    for (const module_ref *ref = modules; ref != nullptr; ref = ref->next)
        length += module_record_bytes(ref->module);
    for (const nvr_module *module = loaded; module != nullptr; module = module->next)
        length += module_record_bytes(module);
    return length;
}

// Writes zero bytes after the file's end until it is length bytes long, and
// flushes them: a disk without room refuses them now, while the file still
// holds its old content.  Real bytes, since a seek past the end leaves a
// hole that takes no room.  The rewrite then only overwrites bytes the file
// has.
static nvr_error_code grow_file(stored_file *file, uint64_t length)
{
    static const char zeros[4096] = {};
    if (length <= file->size)
        return NVR_ERR_NONE;
    if (platform_seek_to_end(file->stream) != 0)
        return NVR_ERR_WRITE;
    for (uint64_t missing = length - file->size; missing > 0;) {
        size_t part = missing < sizeof zeros ? (size_t)missing : sizeof zeros;
        if (fwrite(zeros, 1, part, file->stream) != part)
            return NVR_ERR_WRITE;
        missing -= part;
    }
    return fflush(file->stream) == 0 ? NVR_ERR_NONE : NVR_ERR_WRITE;
}

// Second pass, for one record: a record of a group module with the same
// stamp and counts is merged into it, one merge more; otherwise its counts
// are dropped for the module's own, one reset more.  Records carried over
// were loaded by the first pass.
static nvr_error_code settle_record(FILE *stream, const module_index *group,
                                    const module_header *header)
{
    nvr_module *module = find_module(group, header->module_name);
    if (module == nullptr)
        return pass_over_arrays(stream, header);
    if (same_layout(module, header)) {
        module->reset_count = header->reset_count;
        module->merge_count = header->merge_count + 1;
        return merge_module_counters(module, stream);
    }
    module->reset_count = header->reset_count + 1;
    module->merge_count = 0;
    return pass_over_arrays(stream, header);
}

static nvr_error_code merge_stored_counts(FILE *stream, const module_index *group)
{
    uint64_t module_count;
    nvr_error_code result = read_file_header(stream, &module_count);
    for (uint64_t i = 0; result == NVR_ERR_NONE && i < module_count; i++) {
        module_header header = {};
        result = read_module_header(stream, &header);
        if (result == NVR_ERR_NONE)
            result = settle_record(stream, group, &header);
        free(header.module_name);
    }
    return result;
}

static nvr_error_code rewrite(FILE *stream, module_ref *modules, const nvr_module *loaded,
                              uint32_t loaded_count)
{
    rewind(stream);
    nvr_error_code result = write_file_header(stream, count_module_refs(modules) + loaded_count);
    if (result == NVR_ERR_NONE)
        result = write_group_modules(stream, modules);
    if (result == NVR_ERR_NONE && loaded != nullptr)
        result = write_loaded_modules(stream, loaded);
    if (result == NVR_ERR_NONE)
        result = write_end_marker(stream);
    return result;
}

static nvr_error_code read_and_rewrite(stored_file *file, module_ref *modules)
{
    FILE *stream = file->stream;
    module_index group;
    build_module_index(&group, modules);
    nvr_module *loaded = nullptr;
    uint32_t loaded_count = 0;
    nvr_error_code result = check_and_load(file, &group, &loaded, &loaded_count);
    if (result == NVR_ERR_NONE)
        result = grow_file(file, new_content_length(modules, loaded));
    if (result == NVR_ERR_NONE) {
        rewind(stream);
        result = merge_stored_counts(stream, &group);
    }
    if (result == NVR_ERR_NONE)
        result = rewrite(stream, modules, loaded, loaded_count);
    release_loaded_modules(loaded);
    release_module_index(&group);
    return result;
}

// ended: the read that failed met the end of the file.
static void store_failure_args(nvr_error_code code, const char *data_file_name, bool ended)
{
    switch (code) {
    case NVR_ERR_NUMBER_FORMAT:
    case NVR_ERR_BAD_STAMP:
    case NVR_ERR_BAD_DATA_FILE:
        nvr_set_error_args(data_file_name, "");
        break;
    case NVR_ERR_READ:
        if (ended)
            nvr_set_error_args(data_file_name, END_OF_FILE_TEXT);
        else
            set_error_args_errno(data_file_name);
        break;
    case NVR_ERR_WRITE:
        set_error_args_errno(data_file_name);
        break;
    default: // 9 stores nothing
        break;
    }
}

nvr_error_code merge_into_data_file(const char *data_file_name, module_ref *modules)
{
    data_file_stream stream;
    if (!open_data_file(&stream, data_file_name, "rb+")) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_OPEN;
    }
    int64_t size = platform_stream_file_size(stream.file);
    if (size < 0) {
        abandon_data_file(&stream);
        set_error_args_errno(data_file_name);
        return NVR_ERR_READ;
    }
    stored_file file = {stream.file, (uint64_t)size, 0, false};
    nvr_error_code result = read_and_rewrite(&file, modules);
    if (result != NVR_ERR_NONE) {
        // Decided before the close, which takes the stream's indicators.
        bool ended = file.ended_early || (feof(stream.file) && !ferror(stream.file));
        abandon_data_file(&stream);
        store_failure_args(result, data_file_name, ended);
        return result;
    }
    return close_written_data_file(&stream, data_file_name);
}
