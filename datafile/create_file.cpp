#include "datafile/data_files.h"

#include "datafile/data_file_stream.h"
#include "datafile/format.h"
#include "datafile/write_counters.h"

nvr_error_code create_data_file(const char *data_file_name, module_ref *modules)
{
    data_file_stream stream;
    if (!open_data_file(&stream, data_file_name, "wb")) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_CREATE;
    }
    nvr_error_code result = write_file_header(stream.file, count_module_refs(modules));
    if (result == NVR_ERR_NONE)
        result = write_group_modules(stream.file, modules);
    if (result == NVR_ERR_NONE)
        result = write_end_marker(stream.file);
    if (result != NVR_ERR_NONE) {
        abandon_data_file(&stream);
        set_error_args_errno(data_file_name);
        return result;
    }
    return close_written_data_file(&stream, data_file_name);
}
