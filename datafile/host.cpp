// The data file store's entry points: the flush of a list of modules, the
// empty initialisation entry and the test-case name.
#include "datafile/data_files.h"
#include "datafile/grouping.h"
#include "datafile/lock_file.h"
#include "platform/platform.h"
#include "registry/errors.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Only a name under which no file can be found counts as absent.  A file
// that is there but cannot be read (no read permission, say) must go to the
// merge, whose open then fails: creating it would cut away every count it
// holds.
static bool data_file_exists(const char *data_file_name)
{
    FILE *stream = fopen(data_file_name, "r");
    if (stream == nullptr)
        return !platform_open_error_means_absent(errno);
    fclose(stream);
    return true;
}

// Lock, merge or create, unlock.  The choice is made under the lock, so two
// processes never both create one data file.
static nvr_error_code write_group(const data_file_group *group)
{
    data_file_lock lock;
    nvr_error_code result = lock_data_file(group->file_name, &lock);
    if (result != NVR_ERR_NONE)
        return result;
    if (data_file_exists(group->file_name))
        result = merge_into_data_file(group->file_name, group->modules);
    else
        result = create_data_file(group->file_name, group->modules);
    return unlock_data_file(&lock, result);
}

extern "C" int nvr_host_append(nvr_module *first)
{
    data_file_group *groups;
    nvr_error_code result = group_by_data_file(&groups, first);
    for (data_file_group *group = groups; result == NVR_ERR_NONE && group != nullptr;
         group = group->next)
        result = write_group(group);
    release_groups(groups);
    return result;
}

extern "C" int nvr_host_init(void) { return 0; }

extern "C" void nvr_set_testcase(const char *name)
{
    nvr_append_all();
    if (name == nullptr)
        name = "";
    size_t length = strlen(name);
    if (length > TESTCASE_NAME_MAX) {
        nvr_set_error_args(name, "");
        fail_fatally(NVR_ERR_TESTCASE_NAME, 1);
    }
    memcpy(testcase_name, name, length + 1);
}
