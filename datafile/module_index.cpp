#include "datafile/module_index.h"

#include "datafile/path_compare.h"

#include <stdlib.h>

// Below this many modules the list is searched as it is.
enum { SMALLEST_INDEXED_GROUP = 8 };

void build_module_index(module_index *index, module_ref *modules)
{
    index->modules = modules;
    index->slots = nullptr;
    index->mask = 0;
    uint32_t count = count_module_refs(modules);
    if (count < SMALLEST_INDEXED_GROUP)
        return;
    uint32_t size = 16;
    while (size < 2 * count)
        size *= 2;
    index->slots = (index_slot *)calloc(size, sizeof *index->slots);
    if (index->slots == nullptr)
        return;
    index->mask = size - 1;
    // Inserted in list order with linear probing: of the modules of one
    // name, the one earlier in the list stands earlier on the probe path.
    for (module_ref *ref = modules; ref != nullptr; ref = ref->next) {
        uint32_t hash = path_hash(ref->module->module_name);
        uint32_t i = hash & index->mask;
        while (index->slots[i].module != nullptr)
            i = (i + 1) & index->mask;
        index->slots[i].hash = hash;
        index->slots[i].module = ref->module;
    }
}

nvr_module *find_module(const module_index *index, const char *name)
{
    if (index->slots == nullptr) {
        for (module_ref *ref = index->modules; ref != nullptr; ref = ref->next)
            if (same_path(ref->module->module_name, name))
                return ref->module;
        return nullptr;
    }
    uint32_t hash = path_hash(name);
    for (uint32_t i = hash & index->mask; index->slots[i].module != nullptr;
         i = (i + 1) & index->mask)
        if (index->slots[i].hash == hash && same_path(index->slots[i].module->module_name, name))
            return index->slots[i].module;
    return nullptr;
}

void release_module_index(module_index *index)
{
    free(index->slots);
    index->slots = nullptr;
}
