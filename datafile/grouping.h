// Grouping the modules of a flush by their final data file name.
#ifndef NVR_DATAFILE_GROUPING_H
#define NVR_DATAFILE_GROUPING_H

#include "datafile/format.h"
#include "nvrmsnt64n.h"
#include "registry/errors.h"

struct module_ref {
    nvr_module *module; // not owned
    module_ref *next;
};

struct data_file_group {
    char *file_name; // heap text: the name the file is locked, opened and written under
    module_ref *modules;
    data_file_group *next;
    module_ref *last; // the last node of modules, for joins without a walk
};

enum { TESTCASE_NAME_MAX = 32 };

// The current test-case name; "" while none is set.
extern char testcase_name[TESTCASE_NAME_MAX + 1];

// Validates every module of the list, then builds the groups: one for each
// final data file name, in the reverse order of first appearance, each
// holding its modules in the reverse of list order.  0, 9 or 15; on failure
// *groups holds what was built so far.
nvr_error_code group_by_data_file(data_file_group **groups, nvr_module *first);

void release_groups(data_file_group *groups);

// The number of nodes of a group's module list.
uint32_t count_module_refs(const module_ref *modules);

#endif
