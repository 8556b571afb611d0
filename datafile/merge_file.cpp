// Merging a group into its existing data file, rewritten in place.
//
// The file is read in two passes before anything is written.  The first
// checks the whole file up to its end marker and loads the records that no
// module of the group has; it changes no module.  Only when it succeeds does
// the second pass merge the stored counts into the group's modules, reading
// each of their arrays once.  So a file that turns out broken leaves every
// module as it was, and a caller that flushes again counts nothing twice.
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

// First pass: every header, the end marker, and the records to carry over.
static nvr_error_code check_and_load(FILE *stream, const module_index *group, nvr_module **loaded,
                                     uint32_t *loaded_count)
{
    uint64_t module_count;
    nvr_error_code result = read_file_header(stream, &module_count);
    for (uint64_t i = 0; result == NVR_ERR_NONE && i < module_count; i++) {
        module_header header = {};
        result = read_module_header(stream, &header);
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

static nvr_error_code read_and_rewrite(FILE *stream, module_ref *modules)
{
    module_index group;
    build_module_index(&group, modules);
    nvr_module *loaded = nullptr;
    uint32_t loaded_count = 0;
    nvr_error_code result = check_and_load(stream, &group, &loaded, &loaded_count);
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

static void store_failure_args(nvr_error_code code, const char *data_file_name)
{
    switch (code) {
    case NVR_ERR_NUMBER_FORMAT:
    case NVR_ERR_BAD_STAMP:
    case NVR_ERR_BAD_DATA_FILE:
        nvr_set_error_args(data_file_name, "");
        break;
    case NVR_ERR_READ:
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
    nvr_error_code result = read_and_rewrite(stream.file, modules);
    if (result != NVR_ERR_NONE) {
        abandon_data_file(&stream);
        store_failure_args(result, data_file_name);
        return result;
    }
    return close_written_data_file(&stream, data_file_name);
}
