// Writing module records: the seven arrays in record order, cleared right
// after their own write, and stored records written back unchanged.
#include "data_file_image.h"
#include "library_state.h"
#include "test_module.h"

#include "datafile/write_counters.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// A module whose arrays live in the test.  Every cell holds a value of its
// own, so an array written in the wrong place shows; an array whose count is
// 0 has a null pointer, which the writer must not follow.
struct valued_module : test_module {
    std::vector<uint32_t> initial[MODULE_ARRAYS];

    valued_module(const char *name, uint32_t a_count, uint32_t b_count, uint32_t condition_count,
                  uint32_t e_count, uint32_t sum_max_count, uint32_t first_value = 100)
        : test_module(name, "d.dat", {a_count, b_count, condition_count, e_count, sum_max_count})
    {
        for (int array = 0; array < MODULE_ARRAYS; array++) {
            for (uint32_t i = 0; i < cells[array].size(); i++)
                cells[array][i] = first_value + 16 * (uint32_t)array + i;
            initial[array] = cells[array];
        }
        module.reset_count = 3;
        module.merge_count = 4;
    }
};

// Expects the first `cleared` arrays in record order to be zero and the
// others to hold their first values.
void expect_cleared_arrays(const valued_module &t, int cleared, const char *which)
{
    for (int array = 0; array < MODULE_ARRAYS; array++) {
        std::vector<uint32_t> expected =
            array < cleared ? std::vector<uint32_t>(t.cells[array].size(), 0) : t.initial[array];
        EXPECT_EQ(t.cells[array], expected) << which << ", array " << array;
    }
}

bytes records_image(const std::vector<record_image> &records)
{
    bytes image;
    for (const record_image &r : records)
        append_record(image, r);
    return image;
}

module_ref *first_of(std::vector<module_ref> &refs) { return refs.empty() ? nullptr : &refs[0]; }

struct WriteCounters : LibraryTest {
    std::string path;
    void SetUp() override
    {
        LibraryTest::SetUp();
        path = path_in(scratch_dir(), "d.dat");
    }
};

TEST_F(WriteCounters, PairsInOrderEachArrayWholeThenCleared)
{
    valued_module t("abc", 1, 2, 3, 1, 2);
    t.cells[6][1] = 0xFFFFFFFFu; // max_values[1] = -1
    bytes expected = records_image({t.image()});
    module_ref ref = {&t.module, nullptr};

    FILE *stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write_group_modules(stream, &ref), 0);
    fclose(stream);
    bytes written = read_file(path);
    EXPECT_EQ(written, expected);
    // Name 43, a 4, b 8, true 12, false 12, e 4, sum 8: max_values[1] at 95.
    ASSERT_EQ(written.size(), 99u);
    EXPECT_EQ(u32_at(written, 55), 132u); // true_counters[0] before false_counters
    EXPECT_EQ(u32_at(written, 67), 148u);
    EXPECT_EQ(u32_at(written, 83), 180u); // sum_values[0] before max_values
    EXPECT_EQ(u32_at(written, 91), 196u);
    EXPECT_EQ(u32_at(written, 95), 0xFFFFFFFFu);
    expect_cleared_arrays(t, MODULE_ARRAYS, "abc");
}

TEST_F(WriteCounters, RecordLengthFollowsTheCounts)
{
    struct length_case {
        uint32_t a, b, c, e, s;
        size_t length;
    };
    const length_case cases[] = {{1, 0, 2, 0, 1, 71}, {1, 0, 0, 0, 0, 47}};
    for (const length_case &c : cases) {
        valued_module t("xyz", c.a, c.b, c.c, c.e, c.s);
        bytes expected = records_image({t.image()});
        module_ref ref = {&t.module, nullptr};
        FILE *stream = fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(write_group_modules(stream, &ref), 0);
        fclose(stream);
        bytes written = read_file(path);
        EXPECT_EQ(written.size(), c.length);
        EXPECT_EQ(written, expected);
    }
}

TEST_F(WriteCounters, ListOrderAndASecondWriteHasOnlyZeros)
{
    valued_module first("z.c", 2, 1, 1, 0, 1, 100), second("a.c", 1, 0, 0, 2, 0, 500);
    std::vector<module_ref> refs = refs_to({&first, &second});
    bytes expected = records_image({first.image(), second.image()});
    bytes expected_again =
        records_image({cleared_record(first.image()), cleared_record(second.image())});

    FILE *stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write_group_modules(stream, first_of(refs)), 0);
    EXPECT_EQ(write_group_modules(stream, first_of(refs)), 0);
    fclose(stream);
    expected.insert(expected.end(), expected_again.begin(), expected_again.end());
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(WriteCounters, EmptyListsWriteNothing)
{
    FILE *stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write_group_modules(stream, nullptr), 0);
    EXPECT_EQ(write_loaded_modules(stream, nullptr), 0);
    fclose(stream);
    EXPECT_TRUE(read_file(path).empty());
}

TEST_F(WriteCounters, LoadedRecordsWrittenTwiceAlikeAndLeftAlone)
{
    valued_module first("old1.c", 2, 0, 1, 0, 1, 100), second("old2.c", 1, 3, 0, 0, 0, 900);
    first.module.next = &second.module;
    bytes once = records_image({first.image(), second.image()});

    FILE *stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write_loaded_modules(stream, &first.module), 0);
    EXPECT_EQ(write_loaded_modules(stream, &first.module), 0);
    fclose(stream);
    bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(read_file(path), twice);
    expect_cleared_arrays(first, 0, "old1.c");
    expect_cleared_arrays(second, 0, "old2.c");
    EXPECT_EQ(first.module.next, &second.module);
    EXPECT_EQ(second.module.next, nullptr);
}

// /dev/full without a buffer: the very first write fails.
TEST_F(WriteCounters, AFullDeviceFailsTheFirstHeader)
{
    valued_module group_module("g.c", 2, 1, 1, 1, 1), loaded("l.c", 1, 0, 0, 0, 0);
    module_ref ref = {&group_module.module, nullptr};
    FILE *stream = fopen("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);
    EXPECT_EQ(write_group_modules(stream, &ref), 11);
    EXPECT_EQ(write_loaded_modules(stream, &loaded.module), 11);
    fclose(stream);
    expect_cleared_arrays(group_module, 0, "g.c");
    expect_cleared_arrays(loaded, 0, "l.c");
}

#ifndef _WIN32
// Writes the group to a fresh unbuffered stream, so the fwrite that crosses
// the limit is the one that reports it.
nvr_error_code write_group_with_limit(const std::string &path, module_ref *modules, long limit)
{
    FILE *stream = fopen(path.c_str(), "wb");
    if (stream == nullptr)
        return -1;
    setvbuf(stream, nullptr, _IONBF, 0);
    nvr_error_code result;
    {
        file_size_limit lowered((rlim_t)limit);
        result = write_group_modules(stream, modules);
    }
    fclose(stream);
    return result;
}

bytes prefix(const bytes &content, size_t length)
{
    return bytes(content.begin(), content.begin() + (long)length);
}

TEST_F(WriteCounters, ShortWriteInAHeaderClearsNothingOfThatModule)
{
    valued_module first("one.c", 1, 1, 1, 1, 1, 100), second("two.c", 2, 1, 1, 1, 1, 500);
    std::vector<module_ref> refs = refs_to({&first, &second});
    bytes expected = records_image({first.image(), second.image()});
    // first: 40 + 5 + 4 * 7 = 73 bytes; the limit cuts second's name length.
    const long limit = 73 + 6;

    EXPECT_EQ(write_group_with_limit(path, first_of(refs), limit), 11);
    EXPECT_EQ(read_file(path), prefix(expected, limit));
    expect_cleared_arrays(first, MODULE_ARRAYS, "one.c");
    expect_cleared_arrays(second, 0, "two.c");
}

TEST_F(WriteCounters, ShortWriteInTrueCountersOfTheSecondOfThree)
{
    valued_module first("m1.c", 2, 2, 3, 2, 2, 100), second("m2.c", 2, 2, 3, 2, 2, 500),
        third("m3.c", 2, 2, 3, 2, 2, 900);
    std::vector<module_ref> refs = refs_to({&first, &second, &third});
    bytes expected = records_image({first.image(), second.image(), third.image()});
    // Each record is 40 + 4 + 4 * (2 + 2 + 6 + 2 + 4) = 108 bytes; the
    // second's true_counters start 44 + 16 bytes into it.
    const long true_start = 108 + 44 + 16;
    const long limit = true_start + 6;

    EXPECT_EQ(write_group_with_limit(path, first_of(refs), limit), 11);
    // Nothing after the failing write reached the file.
    EXPECT_EQ(read_file(path), prefix(expected, limit));
    expect_cleared_arrays(first, MODULE_ARRAYS, "m1.c");
    expect_cleared_arrays(second, 3, "m2.c"); // a, b and true
    expect_cleared_arrays(third, 0, "m3.c");
}
#endif

} // namespace
