// Merging a group into its existing data file, rewritten in place.
//
// The file is read once, record by record, up to its end marker.  Each
// stored record is settled against the group's modules as it is read: its
// run counters are set at once, a record of the same layout whose arrays
// are small is merged at once, and a record that no module of the group has
// is loaded to be carried over.  Before a module is changed, its run
// counters (and, for a merge, its arrays) are saved in an undo list, so a
// file that turns out broken further on, or that cannot grow to its new
// length, leaves every module as it was and a caller that flushes again
// counts nothing twice.  Large arrays are not copied for that: they are
// passed over with one seek, and merged by seeking back to them once the
// whole file has been checked and grown.  The order in which stored counts
// are merged does not change the result.
#include "datafile/data_files.h"

#include "datafile/data_file_stream.h"
#include "datafile/format.h"
#include "datafile/merge_counters.h"
#include "datafile/module_index.h"
#include "datafile/module_undo.h"
#include "datafile/write_counters.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// Arrays up to this size are read past or merged at once; larger ones are
// sought past (a seek throws the stream's buffer away) and merged last.
enum { SMALL_ARRAYS = 64 * 1024 };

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

// Stored arrays of a same record, to be merged into module from offset.
struct pending_merge {
    pending_merge *next;
    nvr_module *module;
    uint64_t offset;
};

struct merge_work {
    stored_file file;
    module_index group;
    nvr_module *loaded; // the records carried over, last read first
    uint32_t loaded_count;
    module_undo undo;
    pending_merge *pending; // the latest noted first
};

static bool same_layout(const nvr_module *module, const module_header *header)
{
    return module->stamp == header->stamp && module->a_count == header->a_count &&
           module->b_count == header->b_count &&
           module->condition_count == header->condition_count &&
           module->e_count == header->e_count && module->sum_max_count == header->sum_max_count;
}

static void release_pending(pending_merge *pending)
{
    while (pending != nullptr) {
        pending_merge *next = pending->next;
        free(pending);
        pending = next;
    }
}

// Passes over a record's arrays, by the counts the record gives.
static nvr_error_code pass_over_arrays(FILE *stream, const module_header *header)
{
    uint64_t distance = record_array_bytes(header);
    if (distance > SMALL_ARRAYS)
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
// within the file, before anything is allocated for them, merged or read
// past: a broken count must not make the merge ask for gigabytes.  Hands
// back where the arrays start.
static nvr_error_code check_arrays_fit(stored_file *file, const module_header *header,
                                       uint64_t *arrays_at)
{
    file->position += header->header_bytes;
    *arrays_at = file->position;
    uint64_t arrays = record_array_bytes(header);
    if (file->position > file->size || arrays > file->size - file->position) {
        file->ended_early = true;
        return NVR_ERR_READ;
    }
    file->position += arrays;
    return NVR_ERR_NONE;
}

// Notes a same record with large arrays, to be merged last, and passes over
// its arrays.
static nvr_error_code note_large_merge(merge_work *work, nvr_module *module,
                                       const module_header *header, uint64_t arrays_at)
{
    pending_merge *pending = (pending_merge *)malloc(sizeof *pending);
    if (pending == nullptr)
        return NVR_ERR_NO_MEMORY;
    pending->module = module;
    pending->offset = arrays_at;
    pending->next = work->pending;
    work->pending = pending;
    return pass_over_arrays(work->file.stream, header);
}

// A record of a group module with the same stamp and counts: one merge
// more, its counts added to the module's.  Otherwise the module's own
// counts replace the record's: one reset more.
static nvr_error_code settle_own_record(merge_work *work, nvr_module *module,
                                        const module_header *header, uint64_t arrays_at)
{
    FILE *stream = work->file.stream;
    bool same = same_layout(module, header);
    bool merged_now = same && record_array_bytes(header) <= SMALL_ARRAYS;
    nvr_error_code result = save_module(&work->undo, module, merged_now);
    if (result != NVR_ERR_NONE)
        return result;
    if (!same) {
        module->reset_count = header->reset_count + 1;
        module->merge_count = 0;
        return pass_over_arrays(stream, header);
    }
    module->reset_count = header->reset_count;
    module->merge_count = header->merge_count + 1;
    if (merged_now)
        return merge_module_counters(module, stream);
    return note_large_merge(work, module, header, arrays_at);
}

static nvr_error_code settle_record(merge_work *work, const module_header *header)
{
    uint64_t arrays_at;
    nvr_error_code result = check_arrays_fit(&work->file, header, &arrays_at);
    if (result != NVR_ERR_NONE)
        return result;
    nvr_module *module = find_module(&work->group, header->module_name);
    if (module != nullptr)
        return settle_own_record(work, module, header, arrays_at);
    result = load_file_module(header, work->file.stream, &work->loaded);
    if (result == NVR_ERR_NONE)
        work->loaded_count++;
    return result;
}

// The one reading of the file: every record, then the end marker.
static nvr_error_code read_records(merge_work *work)
{
    uint64_t module_count;
    nvr_error_code result = read_header_of(&work->file, &module_count);
    for (uint64_t i = 0; result == NVR_ERR_NONE && i < module_count; i++) {
        module_header header = {};
        result = read_module_header(work->file.stream, &header);
        if (result == NVR_ERR_NONE)
            result = settle_record(work, &header);
        free(header.module_name);
    }
    return result == NVR_ERR_NONE ? read_end_marker(work->file.stream) : result;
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

// Merges the large arrays noted while reading, in file order.  A read that
// fails here leaves the module being merged, and those merged before it,
// with the stored counts in memory while the file keeps them too.
static nvr_error_code merge_large_arrays(merge_work *work)
{
    pending_merge *in_file_order = nullptr;
    while (work->pending != nullptr) {
        pending_merge *next = work->pending->next;
        work->pending->next = in_file_order;
        in_file_order = work->pending;
        work->pending = next;
    }
    work->pending = in_file_order;
    for (pending_merge *p = work->pending; p != nullptr; p = p->next) {
        if (platform_seek_to(work->file.stream, p->offset) != 0)
            return NVR_ERR_READ;
        nvr_error_code result = merge_module_counters(p->module, work->file.stream);
        if (result != NVR_ERR_NONE)
            return result;
    }
    return NVR_ERR_NONE;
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

static nvr_error_code read_and_rewrite(merge_work *work, module_ref *modules)
{
    nvr_error_code result = read_records(work);
    if (result == NVR_ERR_NONE)
        result = grow_file(&work->file, new_content_length(modules, work->loaded));
    if (result == NVR_ERR_NONE)
        result = merge_large_arrays(work);
    if (result != NVR_ERR_NONE) {
        restore_modules(&work->undo);
        return result;
    }
    return rewrite(work->file.stream, modules, work->loaded, work->loaded_count);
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
    merge_work work = {{stream.file, (uint64_t)size, 0, false}, {}, nullptr, 0, {}, nullptr};
    build_module_index(&work.group, modules);
    nvr_error_code result = read_and_rewrite(&work, modules);
    release_pending(work.pending);
    release_undo(&work.undo);
    release_loaded_modules(work.loaded);
    release_module_index(&work.group);
    if (result != NVR_ERR_NONE) {
        // Decided before the close, which takes the stream's indicators.
        bool ended = work.file.ended_early || (feof(stream.file) && !ferror(stream.file));
        abandon_data_file(&stream);
        store_failure_args(result, data_file_name, ended);
        return result;
    }
    return close_written_data_file(&stream, data_file_name);
}
