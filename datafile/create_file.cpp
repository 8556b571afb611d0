#include "datafile/data_files.h"

#include "datafile/data_file_stream.h"
#include "datafile/format.h"
#include "datafile/write_counters.h"
#include "platform/platform.h"

static nvr_error_code write_content(FILE *stream, module_ref *modules)
{
    nvr_error_code result = write_file_header(stream, count_module_refs(modules));
    if (result == NVR_ERR_NONE)
        result = write_group_modules(stream, modules);
    if (result == NVR_ERR_NONE)
        result = write_end_marker(stream);
    return result;
}

// A create that fails after its open takes the file away again: cut short
// without its end marker, it would make every later merge fail, and it held
// nothing from before.  Only a regular file is removed; a device named as a
// data file is left alone.
nvr_error_code create_data_file(const char *data_file_name, module_ref *modules)
{
    data_file_stream stream;
    if (!open_data_file(&stream, data_file_name, "wb")) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_CREATE;
    }
    bool made_a_file = platform_stream_is_regular_file(stream.file);
    nvr_error_code result = write_content(stream.file, modules);
    if (result != NVR_ERR_NONE) {
        abandon_data_file(&stream);
        set_error_args_errno(data_file_name);
    } else {
        result = close_written_data_file(&stream, data_file_name);
    }
    if (result != NVR_ERR_NONE && made_a_file)
        platform_remove_file(data_file_name);
    return result;
}
