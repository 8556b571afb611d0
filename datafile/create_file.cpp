#include "datafile/data_files.h"

#include "datafile/format.h"
#include "datafile/write_counters.h"

#include <errno.h>

nvr_error_code close_written_data_file(FILE *stream, const char *data_file_name)
{
    int flushed = fflush(stream);
    int flush_errno = errno;
    int closed = fclose(stream);
    if (flushed != 0)
        errno = flush_errno;
    if (flushed != 0 || closed != 0) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_CLOSE;
    }
    return NVR_ERR_NONE;
}

nvr_error_code create_data_file(const char *data_file_name, module_ref *modules)
{
    FILE *stream = fopen(data_file_name, "wb");
    if (stream == nullptr) {
        set_error_args_errno(data_file_name);
        return NVR_ERR_CREATE;
    }
    nvr_error_code result = write_file_header(stream, count_module_refs(modules));
    if (result == NVR_ERR_NONE)
        result = write_group_modules(stream, modules);
    if (result == NVR_ERR_NONE)
        result = write_end_marker(stream);
    if (result != NVR_ERR_NONE) {
        fclose(stream);
        set_error_args_errno(data_file_name);
        return result;
    }
    return close_written_data_file(stream, data_file_name);
}
