#include "datafile/heap_strings.h"
#include "datafile/path_compare.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

struct path_case {
    const char *a;
    const char *b;
    int expected;
};

TEST(ComparePaths, FollowsTheNormalisedSignedByteOrder)
{
    const path_case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"C:\\Cov\\Mod.dat", "c:/cov/mod.DAT", 0},
        {"a\\b", "a/b", 0},
        {"a\\\\b", "a\\b", -1},          // separators are not collapsed
        {"dir/x.dat", "dir/./x.dat", 1}, // nor names resolved
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"_", "a", 1},       // a counts as A (0x41) below _ (0x5F)
        {"\xE9", "\xC9", 1}, // no folding above 0x7F: -23 against -55
        {"a", "a\xE9", 1},   // 0xE9 is negative: below the end of text
        {"a\xE9", "a", -1},
        {"[", "{", -1}, // only a to z fold: { stays 0x7B
        {"\\", "/", 0},
        // The ends of the folded range, and the bytes just outside it.
        {"a", "A", 0},
        {"z", "Z", 0},
        {"`", "@", 1}, // 0x60 stays, 0x40 stays
        {"{", "[", 1},
        {"`", "a", 1}, // a is 0x41 once folded
        {"@", "a", -1},
    };
    for (const path_case &c : cases) {
        EXPECT_EQ(compare_paths(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(same_path(c.a, c.b), c.expected == 0 ? 1 : 0) << c.a << " vs " << c.b;
    }
}

TEST(HeapStrings, CopyAndGrow)
{
    char *empty = nvr_strdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);

    char *name = nvr_strdup("cov\\m.dat");
    ASSERT_NE(name, nullptr);
    name = append_string(name, ".lock");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "cov\\m.dat.lock");
    EXPECT_EQ(strlen(name) + 1, 15u);
    name = append_string(name, "");
    EXPECT_STREQ(name, "cov\\m.dat.lock");
    free(name);
}
