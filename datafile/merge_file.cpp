// Merging a group into its existing data file, rewritten in place.
//
// The file is read once, record by record, up to its end marker, and
// checked whole before anything is written to it.  Each stored record is
// settled against the group's modules as it is read: its run counters are
// set, a record of the module's layout has its counts merged, and a record
// that no module of the group has is loaded to be carried over.  A file
// that turns out broken further on, or that cannot grow to its new length,
// leaves every module as it was all the same: the undo reads the merged
// counts again from the file, still unchanged then, and takes them out,
// and the few old values that subtraction cannot give back are kept in a
// log of a fixed size.  From a record whose arrays are large (passed over
// with one seek) or that fills the log on, the records are only noted, and
// merged in a second pass once the whole file has been checked.  So a
// caller that flushes again counts nothing twice, and the merge needs no
// memory that grows with the counters.  The order in which stored counts
// are merged does not change the result.
//
// The rewrite writes a header with a stamp that every reader refuses, then
// the records and the end marker, and makes the stamp true last: a process
// killed half way leaves a file that is refused rather than silently wrong.
#include "datafile/data_files.h"

#include "datafile/data_file_stream.h"
#include "datafile/format.h"
#include "datafile/merge_counters.h"
#include "datafile/module_index.h"
#include "datafile/module_undo.h"
#include "datafile/settled_records.h"
#include "datafile/write_counters.h"
#include "platform/platform.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Gaps up to this size are read past; larger ones are sought past (a seek
// throws the stream's buffer away).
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

struct merge_work {
    stored_file file;
    module_index group;
    nvr_module *loaded; // the records carried over, last read first
    uint32_t loaded_count;
    module_undo undo;        // the records settled while reading
    bool noting;             // from here on records are noted
    settled_records settled; // the records noted, in file order
    bool ended;              // the read that failed met the end of the file
};

static bool same_layout(const nvr_module *module, const module_header *header)
{
    return module->stamp == header->stamp && module->a_count == header->a_count &&
           module->b_count == header->b_count &&
           module->condition_count == header->condition_count &&
           module->e_count == header->e_count && module->sum_max_count == header->sum_max_count;
}

// Moves the stream forward by distance bytes.
static nvr_error_code pass_over(FILE *stream, uint64_t distance)
{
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
    return read_counted_file_header(file->stream, module_count, &file->position);
}

// Checks that the arrays of the record whose header was just read lie
// within the file, before anything is allocated for them or read past: a
// broken count must not make the merge ask for gigabytes.  Hands back where
// the arrays start.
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

// A record of the module's layout is one merge more; otherwise the
// module's own counts replace the record's, one reset more.
static void set_run_counters(nvr_module *module, const settled_record &record)
{
    if (record.same) {
        module->reset_count = record.reset_count;
        module->merge_count = record.merge_count + 1;
    } else {
        module->reset_count = record.reset_count + 1;
        module->merge_count = 0;
    }
}

// Notes a record, or the rest of one, to be settled after the check.  From
// the first noted record on every later one is noted too, so that the
// records of a name that stands twice are settled in file order, and the
// later one gives the run counters.
static nvr_error_code note_record(merge_work *work, const settled_record &record)
{
    work->noting = true;
    return add_settled_record(&work->settled, record);
}

// Settles a record of a group module at once, its undo noted, unless
// records are being noted already or its arrays are large: those are
// passed over with one seek and merged after the check, as cheaply, with no
// need to look out for what the undo log must keep.  When the undo log
// fills inside the record's arrays, the rest of them is noted.
static nvr_error_code settle_group_record(merge_work *work, nvr_module *module,
                                          const module_header *header, uint64_t arrays_at)
{
    FILE *stream = work->file.stream;
    uint64_t array_bytes = record_array_bytes(header);
    settled_record record = {module,
                             arrays_at,
                             0,
                             header->reset_count,
                             header->merge_count,
                             same_layout(module, header)};
    bool at_once = !work->noting && (!record.same || array_bytes <= LONGEST_READ_PAST);
    merged_record *merged = at_once ? add_merged_record(&work->undo, module, arrays_at) : nullptr;
    if (merged == nullptr) {
        nvr_error_code result = note_record(work, record);
        return result == NVR_ERR_NONE ? pass_over(stream, array_bytes) : result;
    }
    set_run_counters(module, record);
    if (!record.same)
        return pass_over(stream, array_bytes);
    nvr_error_code result =
        merge_stored_elements(module, stream, 0, &work->undo.log, &merged->elements);
    if (result != NVR_ERR_NONE || merged->elements * 4 == array_bytes)
        return result;
    record.first_element = merged->elements;
    record.arrays_at = arrays_at + merged->elements * 4;
    result = note_record(work, record);
    if (result == NVR_ERR_NONE && platform_seek_to(stream, arrays_at + array_bytes) != 0)
        result = NVR_ERR_READ;
    return result;
}

// A record that no module of the group has is loaded, to be carried over.
static nvr_error_code settle_record(merge_work *work, const module_header *header)
{
    uint64_t arrays_at;
    nvr_error_code result = check_arrays_fit(&work->file, header, &arrays_at);
    if (result != NVR_ERR_NONE)
        return result;
    nvr_module *module = find_module(&work->group, header->module_name);
    if (module != nullptr)
        return settle_group_record(work, module, header, arrays_at);
    result = load_file_module(header, work->file.stream, &work->loaded);
    if (result == NVR_ERR_NONE)
        work->loaded_count++;
    return result;
}

// The first pass: every record, then the end marker.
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

static nvr_error_code write_zeros(FILE *stream, uint64_t count)
{
    static const char zeros[4096] = {};
    while (count > 0) {
        size_t part = count < sizeof zeros ? (size_t)count : sizeof zeros;
        if (fwrite(zeros, 1, part, stream) != part)
            return NVR_ERR_WRITE;
        count -= part;
    }
    return fflush(stream) == 0 ? NVR_ERR_NONE : NVR_ERR_WRITE;
}

// A grow that failed gives its room back, so that a full disk keeps the
// blocks it had.  The failed flush left nothing buffered that the close
// could still write after the cut.  errno stays that of the failure.
static void cut_back_to_old_length(stored_file *file)
{
    int failure = errno;
    fflush(file->stream);
    platform_truncate_stream_file(file->stream, file->size);
    errno = failure;
}

// Writes zero bytes after the file's end until it is length bytes long, and
// flushes them: a disk without room refuses them now, while the file still
// holds its old content.  Real bytes, since a seek past the end leaves a
// hole that takes no room.  The rewrite then only overwrites bytes the file
// has.
static nvr_error_code grow_file(stored_file *file, uint64_t length)
{
    if (length <= file->size)
        return NVR_ERR_NONE;
    if (platform_seek_to_end(file->stream) != 0)
        return NVR_ERR_WRITE;
    nvr_error_code result = write_zeros(file->stream, length - file->size);
    if (result != NVR_ERR_NONE)
        cut_back_to_old_length(file);
    return result;
}

// Puts the stream at target, reading forward when it is near.
static nvr_error_code move_to(FILE *stream, uint64_t *position, uint64_t target)
{
    nvr_error_code result;
    if (target >= *position && target - *position <= LONGEST_READ_PAST)
        result = pass_over(stream, target - *position);
    else
        result = platform_seek_to(stream, target) == 0 ? NVR_ERR_NONE : NVR_ERR_READ;
    *position = target;
    return result;
}

// The second pass, once the file is known to be whole: the noted records in
// file order.  A read that fails here leaves the modules that it settled
// before with the stored counts in memory while the file keeps them too.
static nvr_error_code settle_noted_records(merge_work *work)
{
    FILE *stream = work->file.stream;
    uint64_t position = UINT64_MAX; // unknown: the first move seeks
    for (size_t i = 0; i < work->settled.count; i++) {
        const settled_record &record = work->settled.items[i];
        set_run_counters(record.module, record);
        if (!record.same)
            continue;
        uint64_t merged;
        nvr_error_code result = move_to(stream, &position, record.arrays_at);
        if (result == NVR_ERR_NONE)
            result = merge_stored_elements(record.module, stream, record.first_element, nullptr,
                                           &merged);
        if (result != NVR_ERR_NONE)
            return result;
        position += (merged - record.first_element) * 4;
    }
    return NVR_ERR_NONE;
}

static nvr_error_code rewrite(FILE *stream, module_ref *modules, const nvr_module *loaded,
                              uint32_t loaded_count)
{
    rewind(stream);
    nvr_error_code result =
        write_unfinished_file_header(stream, count_module_refs(modules) + loaded_count);
    if (result == NVR_ERR_NONE)
        result = write_group_modules(stream, modules);
    if (result == NVR_ERR_NONE && loaded != nullptr)
        result = write_loaded_modules(stream, loaded);
    if (result == NVR_ERR_NONE)
        result = write_end_marker(stream);
    if (result == NVR_ERR_NONE)
        result = finish_file_header(stream);
    return result;
}

static nvr_error_code read_and_rewrite(merge_work *work, module_ref *modules)
{
    nvr_error_code result = read_records(work);
    if (result == NVR_ERR_NONE)
        result = grow_file(&work->file, new_content_length(modules, work->loaded));
    if (result == NVR_ERR_NONE)
        result = settle_noted_records(work);
    if (result != NVR_ERR_NONE) {
        // What the failure was is taken before the undo reads the file again.
        FILE *stream = work->file.stream;
        work->ended = work->file.ended_early || (feof(stream) && !ferror(stream));
        int failure = errno;
        restore_modules(&work->undo, stream);
        errno = failure;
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
    merge_work work = {
        {stream.file, (uint64_t)size, 0, false}, {}, nullptr, 0, {}, false, {}, false};
    build_module_index(&work.group, modules);
    nvr_error_code result = read_and_rewrite(&work, modules);
    release_settled_records(&work.settled);
    release_undo(&work.undo);
    release_loaded_modules(work.loaded);
    release_module_index(&work.group);
    if (result != NVR_ERR_NONE) {
        abandon_data_file(&stream);
        store_failure_args(result, data_file_name, work.ended);
        return result;
    }
    return close_written_data_file(&stream, data_file_name);
}
