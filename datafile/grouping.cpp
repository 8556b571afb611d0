#include "datafile/grouping.h"

#include "datafile/heap_strings.h"
#include "datafile/path_compare.h"
#include "datafile/path_table.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

char testcase_name[TESTCASE_NAME_MAX + 1];

static bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// 0 when the flush can write the module; else 15, with the module's name
// stored when it has one.
static nvr_error_code check_module(const nvr_module *module)
{
    if (is_empty(module->module_name))
        return NVR_ERR_BAD_CONTROL_DATA;
    // A name longer than a data file record can hold would be written into a
    // record that every later read refuses, making the whole file unmergeable.
    if (is_empty(module->data_file_name) || module->stamp == 0 || module->a_count == 0 ||
        module->a_counters == nullptr || strlen(module->module_name) > MODULE_NAME_MAX) {
        nvr_set_error_args(module->module_name, "");
        return NVR_ERR_BAD_CONTROL_DATA;
    }
    return NVR_ERR_NONE;
}

// The data file name with the test-case name in place of its last four
// characters and ".dat" behind it.  A name shorter than four characters is
// dropped whole, as one of exactly four is.
static char *name_with_testcase(const char *data_file_name)
{
    char *name = nvr_strdup(data_file_name);
    if (name == nullptr)
        return nullptr;
    size_t length = strlen(name);
    name[length >= 4 ? length - 4 : 0] = '\0';
    char *grown = append_string(name, testcase_name);
    if (grown == nullptr) {
        free(name);
        return nullptr;
    }
    name = append_string(grown, ".dat");
    if (name == nullptr)
        free(grown);
    return name;
}

// The text after the last backslash or slash; without either, after the
// first colon; without that either, the whole name.
static const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    const char *backslash = strrchr(name, '\\');
    const char *last = slash > backslash ? slash : backslash;
    if (last != nullptr)
        return last + 1;
    const char *colon = strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

static char *name_in_data_path(const char *directory, const char *name)
{
    char *result = nvr_strdup(directory);
    if (result == nullptr)
        return nullptr;
    char last = directory[strlen(directory) - 1];
    if (last != '\\' && last != '/') {
        const char separator[2] = {platform_path_separator(), '\0'};
        char *grown = append_string(result, separator);
        if (grown == nullptr) {
            free(result);
            return nullptr;
        }
        result = grown;
    }
    char *grown = append_string(result, base_name(name));
    if (grown == nullptr)
        free(result);
    return grown;
}

enum { FIRST_GROUP_CAPACITY = 8 };

// The group of that name: through the table of group names, or, without
// one, by searching the list from its head.
static data_file_group *find_group(data_file_group *groups, const path_table *names,
                                   const char *file_name, uint32_t hash)
{
    if (names->slots != nullptr)
        return (data_file_group *)find_in_path_table(names, file_name, hash);
    for (data_file_group *group = groups; group != nullptr; group = group->next)
        if (same_path(group->file_name, file_name))
            return group;
    return nullptr;
}

static data_file_group *new_group(data_file_group **groups, path_table *names, char *file_name,
                                  uint32_t hash)
{
    data_file_group *group = (data_file_group *)malloc(sizeof *group);
    if (group == nullptr)
        return nullptr;
    group->file_name = file_name;
    group->modules = nullptr;
    group->last = nullptr;
    group->next = *groups;
    *groups = group;
    // Without room to grow, the groups are searched as a list from here on.
    if (names->slots != nullptr)
        add_to_growing_path_table(names, file_name, hash, group);
    return group;
}

// Files module under file_name, making the group when the name is new.
// heap_name is file_name's own heap text, which a new group takes over and
// which is freed otherwise; without one a new group gets a copy.
static nvr_error_code add_to_group(data_file_group **groups, path_table *names, nvr_module *module,
                                   const char *file_name, char *heap_name)
{
    uint32_t hash = path_hash(file_name);
    data_file_group *group = find_group(*groups, names, file_name, hash);
    if (group != nullptr) {
        free(heap_name);
    } else {
        char *group_name = heap_name != nullptr ? heap_name : nvr_strdup(file_name);
        if (group_name == nullptr)
            return NVR_ERR_NO_MEMORY;
        group = new_group(groups, names, group_name, hash);
        if (group == nullptr) {
            free(group_name);
            return NVR_ERR_NO_MEMORY;
        }
    }
    module_ref *ref = (module_ref *)malloc(sizeof *ref);
    if (ref == nullptr)
        return NVR_ERR_NO_MEMORY;
    ref->module = module;
    ref->next = group->modules;
    group->modules = ref;
    if (group->last == nullptr)
        group->last = ref;
    return NVR_ERR_NONE;
}

// Without a test-case name the registered name is looked up as it is: most
// modules join a group that exists, and need no copy of their own.
static nvr_error_code group_module(data_file_group **groups, path_table *names, nvr_module *module)
{
    if (testcase_name[0] == '\0')
        return add_to_group(groups, names, module, module->data_file_name, nullptr);
    char *file_name = name_with_testcase(module->data_file_name);
    if (file_name == nullptr)
        return NVR_ERR_NO_MEMORY;
    return add_to_group(groups, names, module, file_name, file_name);
}

static nvr_error_code build_groups(data_file_group **groups, path_table *names, nvr_module *first)
{
    for (nvr_module *module = first; module != nullptr; module = module->next) {
        nvr_error_code code = check_module(module);
        if (code == NVR_ERR_NONE)
            code = group_module(groups, names, module);
        if (code != NVR_ERR_NONE)
            return code;
    }
    return NVR_ERR_NONE;
}

static nvr_error_code apply_data_path(data_file_group *groups, const char *directory)
{
    for (data_file_group *group = groups; group != nullptr; group = group->next) {
        char *name = name_in_data_path(directory, group->file_name);
        if (name == nullptr)
            return NVR_ERR_NO_MEMORY;
        free(group->file_name);
        group->file_name = name;
    }
    return NVR_ERR_NONE;
}

// Moves the modules of later, in their order, behind those of group, and
// releases later, which its caller has taken out of the list.
static void join_into(data_file_group *group, data_file_group *later)
{
    group->last->next = later->modules;
    group->last = later->last;
    free(later->file_name);
    free(later);
}

// Without a table: each group takes the later ones of its name.
static void join_by_search(data_file_group *groups)
{
    for (data_file_group *group = groups; group != nullptr; group = group->next) {
        data_file_group *before = group;
        while (before->next != nullptr) {
            data_file_group *later = before->next;
            if (!same_path(group->file_name, later->file_name)) {
                before = later;
                continue;
            }
            before->next = later->next;
            join_into(group, later);
        }
    }
}

// Groups whose names became the same under the data path are joined into
// the earliest one, its own modules first, then those of each later group
// in list order.
static void join_same_groups(data_file_group *groups, path_table *names)
{
    if (names->slots == nullptr) {
        join_by_search(groups);
        return;
    }
    // The head is never joined into another group, so the caller's head
    // stays the head.  The table grew to hold every group, so it has room.
    clear_path_table(names);
    data_file_group **link = &groups;
    while (*link != nullptr) {
        data_file_group *group = *link;
        uint32_t hash = path_hash(group->file_name);
        data_file_group *earlier =
            (data_file_group *)find_in_path_table(names, group->file_name, hash);
        if (earlier == nullptr) {
            add_to_path_table(names, group->file_name, hash, group);
            link = &group->next;
            continue;
        }
        *link = group->next;
        join_into(earlier, group);
    }
}

nvr_error_code group_by_data_file(data_file_group **groups, nvr_module *first)
{
    const char *data_path = getenv("NVR_DATA_PATH");
    *groups = nullptr;
    // Small at first, since most flushes write few data files; it grows with
    // the groups.  Without memory for it the groups are searched as a list,
    // as slowly as that is, rather than failing.
    path_table names;
    make_path_table(&names, FIRST_GROUP_CAPACITY);
    nvr_error_code code = build_groups(groups, &names, first);
    if (code == NVR_ERR_NONE && !is_empty(data_path)) {
        code = apply_data_path(*groups, data_path);
        if (code == NVR_ERR_NONE)
            join_same_groups(*groups, &names);
    }
    release_path_table(&names);
    return code;
}

void release_groups(data_file_group *groups)
{
    while (groups != nullptr) {
        data_file_group *next_group = groups->next;
        for (module_ref *ref = groups->modules; ref != nullptr;) {
            module_ref *next_ref = ref->next;
            free(ref);
            ref = next_ref;
        }
        free(groups->file_name);
        free(groups);
        groups = next_group;
    }
}

uint32_t count_module_refs(const module_ref *modules)
{
    uint32_t count = 0;
    for (; modules != nullptr; modules = modules->next)
        count++;
    return count;
}
