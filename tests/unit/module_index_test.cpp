// Finding a stored record's module among the modules of a group, with and
// without the hash table that large groups get.
#include "datafile/module_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Modules named by names, linked in list order; only the names matter here.
struct named_group {
    std::vector<std::string> names;
    std::vector<nvr_module> modules;
    std::vector<module_ref> refs;

    explicit named_group(const std::vector<std::string> &names_)
        : names(names_), modules(names_.size()), refs(names_.size())
    {
        for (size_t i = 0; i < names.size(); i++) {
            modules[i] = nvr_module{};
            modules[i].module_name = names[i].c_str();
            refs[i].module = &modules[i];
            refs[i].next = i + 1 < names.size() ? &refs[i + 1] : nullptr;
        }
    }
};

std::vector<std::string> numbered_names(size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++)
        names.push_back("src\\m" + std::to_string(i) + ".c");
    return names;
}

TEST(ModuleIndex, FindsTheFirstModuleOfANameInListOrder)
{
    for (size_t size : {3, 40}) { // searched as a list, and through the table
        std::vector<std::string> names = numbered_names(size);
        names.push_back("SRC/M1.C"); // the same name as module 1, later in the list
        names.push_back("src\\m1.c");
        named_group group(names);
        module_index index;
        build_module_index(&index, group.refs.data());

        EXPECT_EQ(find_module(&index, "src/M1.c"), &group.modules[1]) << size;
        EXPECT_EQ(find_module(&index, "src\\m1.c"), &group.modules[1]) << size;
        EXPECT_EQ(find_module(&index, "src/m2.c"), &group.modules[2]) << size;
        EXPECT_EQ(find_module(&index, "src//m2.c"), nullptr) << size;
        EXPECT_EQ(find_module(&index, "m2.c"), nullptr) << size;
        for (size_t i = 0; i < size; i++)
            EXPECT_EQ(find_module(&index, names[i].c_str()), &group.modules[i]) << size;
        release_module_index(&index);
    }
}

} // namespace
