// Finding the module of a stored record among the modules of a group: the
// first in list order whose name is the same_path.  A merge looks up every
// record of the file, so a group of many modules gets a hash table; without
// memory for one, the list is searched.
#ifndef NVR_DATAFILE_MODULE_INDEX_H
#define NVR_DATAFILE_MODULE_INDEX_H

#include "datafile/grouping.h"
#include "datafile/path_table.h"

struct module_index {
    module_ref *modules;
    path_table names; // no slots: search the list
};

void build_module_index(module_index *index, module_ref *modules);
nvr_module *find_module(const module_index *index, const char *name);
void release_module_index(module_index *index);

#endif
