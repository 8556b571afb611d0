// Grouping the modules of a flush by their final data file name: the orders,
// the test-case name, the data path and the refused control records.
#include "library_state.h"
#include "test_module.h"

#include "datafile/format.h"
#include "datafile/grouping.h"

#include <string.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The separator put between the data path and a base name.
#ifdef _WIN32
const std::string separator = "\\";
#else
const std::string separator = "/";
#endif

// A module that grouping accepts, with one counter of its own.
struct good_module : test_module {
    good_module(const char *name, const char *data_file_name)
        : test_module(name, data_file_name, {1, 0, 0, 0, 0})
    {
    }
};

// Links the modules through next in array order and returns the first.
template <size_t n> nvr_module *linked(good_module (&modules)[n])
{
    for (size_t i = 0; i + 1 < n; i++)
        modules[i].module.next = &modules[i + 1].module;
    modules[n - 1].module.next = nullptr;
    return &modules[0].module;
}

struct grouping_result {
    nvr_error_code code;
    // One line per group in list order: "file name: module module ...".
    std::vector<std::string> groups;
};

grouping_result group(nvr_module *first)
{
    data_file_group *groups = nullptr;
    grouping_result result;
    result.code = group_by_data_file(&groups, first);
    for (const data_file_group *g = groups; g != nullptr; g = g->next) {
        std::string line = std::string(g->file_name) + ":";
        for (const module_ref *ref = g->modules; ref != nullptr; ref = ref->next)
            line += std::string(" ") + ref->module->module_name;
        result.groups.push_back(line);
    }
    release_groups(groups);
    return result;
}

// The final data file name of one module alone.
std::string final_name(const char *data_file_name)
{
    good_module m("m.c", data_file_name);
    grouping_result result = group(&m.module);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.groups.size(), 1u);
    if (result.groups.empty())
        return "";
    return result.groups[0].substr(0, result.groups[0].size() - strlen(": m.c"));
}

void set_testcase(const char *name) { strcpy(testcase_name, name); }

struct Grouping : LibraryTest {};

TEST_F(Grouping, GroupsInReverseOfFirstAppearanceModulesInReverseListOrder)
{
    EXPECT_EQ(group(nullptr).code, 0);
    EXPECT_TRUE(group(nullptr).groups.empty());

    good_module mixed[] = {{"P", "x.dat"}, {"Q", "y.dat"}, {"R", "x.dat"}, {"S", "y.dat"}};
    grouping_result result = group(linked(mixed));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.groups, (std::vector<std::string>{"y.dat: S Q", "x.dat: R P"}));

    // Case and kind of slash do not matter; the group keeps its first name.
    good_module spelled[] = {{"A", "cov\\M.dat"}, {"B", "COV/m.dat"}};
    EXPECT_EQ(group(linked(spelled)).groups, (std::vector<std::string>{"cov\\M.dat: B A"}));
}

struct testcase_case {
    const char *data_file_name;
    const char *testcase;
    std::string expected;
};

TEST_F(Grouping, TestcaseNameTakesThePlaceOfTheLastFourCharacters)
{
    const std::string name32(32, 'n');
    const testcase_case cases[] = {
        {"cov\\mod.dat", "", "cov\\mod.dat"},
        {"cov\\mod.dat", "t1", "cov\\modt1.dat"},
        {"cov\\mod.txt", "t1", "cov\\modt1.dat"}, // the four are not looked at
        {"cov\\modt1.dat", "t1", "cov\\modt1t1.dat"},
        {"abcd", "t1", "t1.dat"},
        {"ab", "t1", "t1.dat"}, // too short to drop four: dropped whole
        {"a", "t1", "t1.dat"},
        {"m.dat", name32.c_str(), "m" + name32 + ".dat"},
    };
    for (const testcase_case &c : cases) {
        set_testcase(c.testcase);
        EXPECT_EQ(final_name(c.data_file_name), c.expected)
            << c.data_file_name << " with " << c.testcase;
    }
}

TEST_F(Grouping, TestcaseNameIsAppliedBeforeModulesAreGrouped)
{
    set_testcase("t1");
    good_module modules[] = {{"A", "cov\\mod.dat"}, {"B", "cov\\mod.dat"}, {"C", "cov\\modt1.dat"}};
    EXPECT_EQ(group(linked(modules)).groups,
              (std::vector<std::string>{"cov\\modt1t1.dat: C", "cov\\modt1.dat: B A"}));
}

struct data_path_case {
    const char *data_path;
    const char *data_file_name;
    std::string expected;
};

TEST_F(Grouping, DataPathReplacesTheDirectoryPart)
{
    const data_path_case cases[] = {
        {"D:\\cov", "E:\\src\\modt1.dat", "D:\\cov" + separator + "modt1.dat"},
        {"D:\\cov", "a/b\\c/m.dat", "D:\\cov" + separator + "m.dat"},
        {"D:\\cov", "a\\b/c\\m.dat", "D:\\cov" + separator + "m.dat"},
        {"D:\\cov", "E:m.dat", "D:\\cov" + separator + "m.dat"},
        {"D:\\cov", "m.dat", "D:\\cov" + separator + "m.dat"},
        {"D:\\cov\\", "m.dat", "D:\\cov\\m.dat"},
        {"D:/cov/", "E:\\m.dat", "D:/cov/m.dat"},
        {"D:", "m.dat", "D:" + separator + "m.dat"}, // a colon is no separator
        {"out", "dir\\", "out" + separator},         // an empty base
        {"out", "dir/", "out" + separator},
        {"out", "x:y:m.dat", "out" + separator + "y:m.dat"}, // after the first colon
        {" out ", "m.dat", " out " + separator + "m.dat"},   // used unchanged
    };
    for (const data_path_case &c : cases) {
        scoped_env data_path("NVR_DATA_PATH", c.data_path);
        EXPECT_EQ(final_name(c.data_file_name), c.expected)
            << c.data_file_name << " in " << c.data_path;
    }

    scoped_env data_path("NVR_DATA_PATH", "D:\\cov");
    set_testcase("t1");
    EXPECT_EQ(final_name("E:\\src\\mod.dat"), "D:\\cov" + separator + "modt1.dat");
}

TEST_F(Grouping, EmptyDataPathIsLikeNone)
{
    // On Windows the CRT removes a variable set to "" in the process, so
    // there this is the unset case.
    scoped_env data_path("NVR_DATA_PATH", "");
    good_module modules[] = {{"P", "a\\m.dat"}, {"Q", "b\\m.dat"}};
    EXPECT_EQ(group(linked(modules)).groups,
              (std::vector<std::string>{"b\\m.dat: Q", "a\\m.dat: P"}));
}

TEST_F(Grouping, GroupsThatMeetUnderTheDataPathAreJoinedIntoTheEarlierOne)
{
    scoped_env data_path("NVR_DATA_PATH", "out");
    // Before the data path: c\M.DAT (S), x.dat (U), b\m.dat (T Q), a\m.dat (R P).
    good_module modules[] = {{"P", "a\\m.dat"}, {"Q", "b\\m.dat"}, {"U", "x.dat"},
                             {"R", "a/m.dat"},  {"S", "c\\M.DAT"}, {"T", "B\\m.dat"}};
    grouping_result result = group(linked(modules));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.groups, (std::vector<std::string>{"out" + separator + "M.DAT: S T Q R P",
                                                       "out" + separator + "x.dat: U"}));
}

struct large_grouping_case {
    const char *what;
    const char *data_path; // null: unset
    std::string (*data_file_name)(int i);
    size_t group_count;
};

// Grouping takes a time linear in the number of modules: 100,000 modules
// are grouped in far less than the seconds that comparing every name with
// every earlier group, or walking a group's list for each join, would take.
TEST_F(Grouping, ManyDataFilesAreGroupedInLinearTime)
{
    const int count = 100000;
    const large_grouping_case cases[] = {
        {"distinct names", nullptr, [](int i) { return "dir\\m" + std::to_string(i) + ".dat"; },
         (size_t)count},
        {"distinct names under the data path", "out",
         [](int i) { return "dir" + std::to_string(i) + "/m" + std::to_string(i) + ".dat"; },
         (size_t)count},
        {"many directories joined into three names", "out",
         [](int i) { return "dir" + std::to_string(i) + "/m" + std::to_string(i % 3) + ".dat"; },
         3},
    };
    for (const large_grouping_case &c : cases) {
        scoped_env data_path("NVR_DATA_PATH", c.data_path);
        std::vector<std::string> names(count);
        std::vector<nvr_module> modules(count);
        uint32_t cell = 0;
        for (int i = 0; i < count; i++) {
            names[i] = c.data_file_name(i);
            modules[i] = nvr_module{};
            modules[i].module_name = "m.c";
            modules[i].data_file_name = names[i].c_str();
            modules[i].stamp = 1;
            modules[i].a_count = 1;
            modules[i].a_counters = &cell;
            modules[i].next = i + 1 < count ? &modules[i + 1] : nullptr;
        }

        data_file_group *groups = nullptr;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(group_by_data_file(&groups, &modules[0]), 0) << c.what;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.5) << c.what;

        // Here every order of the rules comes out as falling list positions:
        // of the groups' first modules, and of the modules within a group.
        size_t group_count = 0, module_count = 0;
        ptrdiff_t previous_first = count;
        for (const data_file_group *g = groups; g != nullptr; g = g->next, group_count++) {
            ptrdiff_t first = g->modules->module - &modules[0];
            EXPECT_LT(first, previous_first) << c.what;
            previous_first = first;
            ptrdiff_t previous = count;
            for (const module_ref *ref = g->modules; ref != nullptr; ref = ref->next) {
                ptrdiff_t position = ref->module - &modules[0];
                if (position >= previous)
                    ADD_FAILURE() << c.what << ": " << position << " after " << previous;
                previous = position;
                module_count++;
            }
        }
        EXPECT_EQ(group_count, c.group_count) << c.what;
        EXPECT_EQ(module_count, (size_t)count) << c.what;
        release_groups(groups);
    }
}

const std::string name261(261, 'n');
const std::string name262(262, 'n');

struct defect_case {
    const char *what;
    void (*apply)(nvr_module &m);
};

TEST_F(Grouping, RefusesABadRecordWithItsName)
{
    const defect_case cases[] = {
        {"null data file name", [](nvr_module &m) { m.data_file_name = nullptr; }},
        {"empty data file name", [](nvr_module &m) { m.data_file_name = ""; }},
        {"stamp 0", [](nvr_module &m) { m.stamp = 0; }},
        {"a_count 0", [](nvr_module &m) { m.a_count = 0; }},
        {"null a_counters", [](nvr_module &m) { m.a_counters = nullptr; }},
        {"name of 262 bytes", [](nvr_module &m) { m.module_name = name262.c_str(); }},
    };
    for (const defect_case &c : cases) {
        nvr_set_error_args("old1", "old2");
        // The third is bad too: grouping must stop at the second.
        good_module modules[] = {{"first.c", "a.dat"}, {"second.c", "b.dat"}, {"third.c", "a.dat"}};
        c.apply(modules[1].module);
        modules[2].module.stamp = 0;
        EXPECT_EQ(group(linked(modules)).code, NVR_ERR_BAD_CONTROL_DATA) << c.what;
        EXPECT_STREQ(error_arg1, modules[1].module.module_name) << c.what;
        EXPECT_STREQ(error_arg2, "") << c.what;
    }

    good_module longest("", "a.dat");
    longest.module.module_name = name261.c_str();
    EXPECT_EQ(group(&longest.module).code, 0);
}

TEST_F(Grouping, ANamelessRecordIsRefusedWithTheArgumentsKept)
{
    for (const char *name : {"", (const char *)nullptr}) {
        nvr_set_error_args("old1", "old2");
        good_module modules[] = {{"first.c", "a.dat"}, {name, "b.dat"}};
        EXPECT_EQ(group(linked(modules)).code, NVR_ERR_BAD_CONTROL_DATA);
        EXPECT_STREQ(error_arg1, "old1");
        EXPECT_STREQ(error_arg2, "old2");
    }
}

TEST_F(Grouping, ARefusedRecordStopsTheFlushBeforeAnyFileIsTouched)
{
    std::string dir = scratch_dir();
    std::string good_file = path_in(dir, "a.dat"), bad_file = path_in(dir, "b.dat");
    good_module modules[] = {{"a.c", good_file.c_str()}, {name262.c_str(), bad_file.c_str()}};
    modules[0].cells[0][0] = 4;
    EXPECT_EQ(nvr_host_append(linked(modules)), NVR_ERR_BAD_CONTROL_DATA);
    EXPECT_EQ(error_arg1, name262);
    for (const std::string &file : {good_file, bad_file}) {
        EXPECT_FALSE(file_exists(file));
        EXPECT_FALSE(file_exists(file + ".lock"));
    }
    EXPECT_EQ(modules[0].cells[0][0], 4u);
}

} // namespace
