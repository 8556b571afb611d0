#include "datafile/module_index.h"

#include "datafile/path_compare.h"

// Below this many modules the list is searched as it is.
enum { SMALLEST_INDEXED_GROUP = 8 };

void build_module_index(module_index *index, module_ref *modules)
{
    index->modules = modules;
    index->names.slots = nullptr;
    uint32_t count = count_module_refs(modules);
    if (count < SMALLEST_INDEXED_GROUP || !make_path_table(&index->names, count))
        return;
    // Added in list order, so that of the modules of one name the earliest
    // in the list is found.
    for (module_ref *ref = modules; ref != nullptr; ref = ref->next) {
        const char *name = ref->module->module_name;
        add_to_path_table(&index->names, name, path_hash(name), ref->module);
    }
}

nvr_module *find_module(const module_index *index, const char *name)
{
    if (index->names.slots == nullptr) {
        for (module_ref *ref = index->modules; ref != nullptr; ref = ref->next)
            if (same_path(ref->module->module_name, name))
                return ref->module;
        return nullptr;
    }
    return (nvr_module *)find_in_path_table(&index->names, name, path_hash(name));
}

void release_module_index(module_index *index) { release_path_table(&index->names); }
