// Creating a data file and merging into an existing one, for one group.
#ifndef NVR_DATAFILE_DATA_FILES_H
#define NVR_DATAFILE_DATA_FILES_H

#include "datafile/grouping.h"

// 0, 4, 5 or 11, with the message arguments stored for every failure.
nvr_error_code create_data_file(const char *data_file_name, module_ref *modules);

// 0, 1, 2, 4, 8, 9, 10, 11 or 16, with the message arguments stored for
// every failure but 9.
nvr_error_code merge_into_data_file(const char *data_file_name, module_ref *modules);

#endif
