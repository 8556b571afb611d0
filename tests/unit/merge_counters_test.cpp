// Merging stored counter arrays into modules in memory, and loading the
// stored records that no module of a flush delivers.
#include "datafile/merge_counters.h"
#include "test_module.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// A stream over content, read from a file of the test's scratch folder.
FILE *open_content(const std::string &dir, const char *name, const bytes &content)
{
    // The whole content is on disk before the stream opens, and the position starts at 0. Binary
    // mode keeps every byte as written on Windows too, which the exact ftell checks below rely on.
    // The result may be null, so callers assert it before use, and they close the stream
    // themselves.
    std::string path = path_in(dir, name);
    write_file(path, content);
    return fopen(path.c_str(), "rb");
}

// Each cell takes four bytes, so n cells give 4 * n bytes; the positions expected below are worked
// out from that.
bytes cells_image(const std::vector<uint32_t> &cells)
{
    bytes content;
    for (uint32_t cell : cells)
        put_u32(content, cell);
    return content;
}

// One row of a rule table: the operands stand in the order in which the rule takes them, memory
// first and the stored value second.
struct unsigned_rule_case {
    uint32_t memory;
    uint32_t file;
    uint32_t expected;
};

struct signed_rule_case {
    int32_t memory;
    int32_t file;
    int32_t expected;
};

} // namespace

TEST(MergeRules, SaturatingWrappingAndSignedMax)
{
    // The second and third rows stand on either side of the limit: 0xFFFFFFF0 + 0x0F is exactly
    // 0xFFFFFFFF, while one more would be 2^32, which 32 bits would wrap to 0, and must stay at
    // the maximum.
    const unsigned_rule_case saturating[] = {
        {7, 5, 12},
        {0xFFFFFFF0u, 0x0F, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 0x10, 0xFFFFFFFFu},
        {0x80000000u, 0x80000000u, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0, 0, 0},
    };
    for (const unsigned_rule_case &c : saturating)
        EXPECT_EQ(saturating_sum(c.memory, c.file), c.expected) << c.memory << " + " << c.file;

    // Sums are taken modulo 2^32: 0xFFFFFFFF + 2 is 2^32 + 1, which leaves 1.
    const unsigned_rule_case wrapping[] = {
        {7, 5, 12},
        {0xFFFFFFFFu, 2, 1},
        {0x80000000u, 0x80000000u, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu},
    };
    for (const unsigned_rule_case &c : wrapping)
        EXPECT_EQ(wrapping_sum(c.memory, c.file), c.expected) << c.memory << " + " << c.file;

    // Both orders of a pair are listed, so a rule that merely returns one operand fails. The rows
    // with INT32_MAX and INT32_MIN would catch a comparison done by subtraction, since that
    // difference does not fit 32 bits.
    const signed_rule_case larger[] = {
        {5, 9, 9},
        {9, 5, 9},
        {1, -1, 1}, // 0xFFFFFFFF is -1, not the largest
        {-3, -7, -3},
        {-7, -3, -3},
        {INT32_MAX, INT32_MIN, INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MAX},
        {0, -1, 0}, // a cleared cell turns a stored negative into 0
        {-4, -4, -4},
    };
    for (const signed_rule_case &c : larger)
        EXPECT_EQ(signed_max(c.memory, c.file), c.expected) << c.memory << " max " << c.file;
}

TEST(MergeModuleCounters, MergesEachArrayByItsRuleInRecordOrder)
{
    // The starting values differ from array to array, so a stored cell added to the wrong array
    // shows up in the sums below.
    record_image counted;
    counted.name = "m.c";
    counted.a = {100, 0xFFFFFFFFu};
    counted.b = {10};
    counted.true_counters = {20, 30};
    counted.false_counters = {40, 50};
    counted.e = {60};
    counted.sum = {0xFFFFFFFFu};
    counted.max = {1};
    test_module m(counted, nullptr);

    // Four bytes before the arrays and four after them show where the merge
    // starts and stops.
    bytes content = {'P', 'P', 'P', 'P'};
    // Ten cells in record order: a {1, 1}, b {2}, true {3, 4}, false {5, 6}, e {7}, sum {2}, max
    // {0xFFFFFFFF}. The two conditions account for four cells, all true ones before all false
    // ones.
    bytes arrays = cells_image({1, 1, 2, 3, 4, 5, 6, 7, 2, 0xFFFFFFFFu});
    content.insert(content.end(), arrays.begin(), arrays.end());
    put_text(content, "NEXT");
    FILE *stream = open_content(scratch_dir(), "arrays.dat", content);
    ASSERT_NE(stream, nullptr);
    // The merge reads from wherever the stream stands, so the caller has to place it at the first
    // array.
    ASSERT_EQ(fseek(stream, 4, SEEK_SET), 0);

    EXPECT_EQ(merge_module_counters(&m.module, stream), NVR_ERR_NONE);
    // Ten cells of four bytes were consumed and nothing beyond them, which leaves the stream at
    // whatever follows the arrays.
    EXPECT_EQ(ftell(stream), 4 + 40);
    EXPECT_EQ(getc(stream), 'N');
    fclose(stream);

    EXPECT_EQ(m.module.a_counters[0], 101u);
    EXPECT_EQ(m.module.a_counters[1], 0xFFFFFFFFu); // saturates, no wrap
    EXPECT_EQ(m.module.b_counters[0], 12u);
    EXPECT_EQ(m.module.true_counters[0], 23u); // the first two condition cells are true ones
    EXPECT_EQ(m.module.true_counters[1], 34u);
    EXPECT_EQ(m.module.false_counters[0], 45u);
    EXPECT_EQ(m.module.false_counters[1], 56u);
    EXPECT_EQ(m.module.e_counters[0], 67u);
    EXPECT_EQ(m.module.sum_values[0], 1u); // wraps
    EXPECT_EQ(m.module.max_values[0], 1);  // the stored -1 loses
}

TEST(MergeModuleCounters, ReadsOnlyTheACountersWhenTheOtherCountsAreZero)
{
    record_image counted;
    counted.name = "m.c";
    counted.a = {1, 2, 3};
    test_module m(counted, nullptr); // other pointers null
    // With a count of zero, an array must neither be read from the file nor have its pointer
    // followed.
    bytes content = cells_image({10, 20, 30});
    put_text(content, "NEXT");
    FILE *stream = open_content(scratch_dir(), "arrays.dat", content);
    ASSERT_NE(stream, nullptr);

    EXPECT_EQ(merge_module_counters(&m.module, stream), NVR_ERR_NONE);
    EXPECT_EQ(ftell(stream), 12);
    fclose(stream);
    EXPECT_EQ(m.module.a_counters[0], 11u);
    EXPECT_EQ(m.module.a_counters[1], 22u);
    EXPECT_EQ(m.module.a_counters[2], 33u);
}

TEST(MergeModuleCounters, ShortReadInsideBCountersStopsTheMerge)
{
    test_module m("m.c", nullptr, {1, 4, 1, 1, 1}, 4);
    // A common base of 1000 makes each cell tell its own story: 1000 means untouched, anything
    // above it is the stored value that was added.
    for (std::vector<uint32_t> &array : m.cells)
        std::fill(array.begin(), array.end(), 1000);
    // The file ends after the second of the four b elements.
    FILE *stream = open_content(scratch_dir(), "arrays.dat", cells_image({1, 2, 3}));
    ASSERT_NE(stream, nullptr);

    // The twelve bytes hold the a counter and two b counters. What arrived before the end is
    // already added when the error comes back, so after NVR_ERR_READ the module is partly merged,
    // and a caller that needs the old values must protect them itself.
    EXPECT_EQ(merge_module_counters(&m.module, stream), NVR_ERR_READ);
    EXPECT_EQ(ftell(stream), 12);
    fclose(stream);
    EXPECT_EQ(m.cells[0][0], 1001u);
    EXPECT_EQ(m.cells[1][0], 1002u);
    EXPECT_EQ(m.cells[1][1], 1003u);
    EXPECT_EQ(m.cells[1][2], 1000u);
    EXPECT_EQ(m.cells[1][3], 1000u);
    // Arrays 2 to 6 are the true, false, e, sum and max cells, which come after the failed read
    // and so keep their values.
    for (int array = 2; array < 7; array++)
        EXPECT_EQ(m.cells[array][0], 1000u) << "array " << array;
}

TEST(AddSaturating, MergesWhatArrivedAcrossChunks)
{
    struct chunk_case {
        uint32_t count;
        uint32_t stored;       // whole elements in the file
        int partial_bytes;     // bytes of one more element, cut short
        nvr_error_code result;
    };
    // Stored elements come in chunks of 1024: short reads at and after the
    // start of the second chunk, and a count that ends in a third chunk.
    const chunk_case cases[] = {
        {2049, 2049, 0, NVR_ERR_NONE},
        {1500, 1100, 2, NVR_ERR_READ},
        {1500, 1024, 0, NVR_ERR_READ},
        {1024, 1023, 3, NVR_ERR_READ},
    };
    std::string dir = scratch_dir();
    int file_number = 0;
    for (const chunk_case &c : cases) {
        std::vector<uint32_t> stored;
        // Values count up from 1, so a skipped, repeated or shifted element changes the sums.
        for (uint32_t i = 0; i < c.stored; i++)
            stored.push_back(i + 1);
        bytes content = cells_image(stored);
        // The fragment's bytes are not zero, so adding an incomplete element would be noticed.
        content.insert(content.end(), (size_t)c.partial_bytes, 0x01);
        std::string name = "chunks" + std::to_string(file_number++) + ".dat";
        FILE *stream = open_content(dir, name.c_str(), content);
        ASSERT_NE(stream, nullptr);
        // The base lies above every stored value, the largest being 2049, and far below
        // saturation, so each sum shows both of its parts.
        std::vector<uint32_t> array(c.count, 0x10000);

        EXPECT_EQ(add_saturating(stream, array.data(), c.count), c.result) << c.count;
        fclose(stream);
        for (uint32_t i = 0; i < c.count; i++) {
            // For 1100 stored elements, index 1099 becomes 0x10000 + 1100, and index 1100, where
            // the fragment falls, stays 0x10000.
            uint32_t expected = i < c.stored ? 0x10000 + i + 1 : 0x10000;
            ASSERT_EQ(array[i], expected) << "count " << c.count << ", element " << i;
        }
    }
}

TEST(AddSaturating, CountZeroReadsNothing)
{
    // The file does hold an element, so an unwanted read would move the position away from 0. The
    // null array shows that no pointer is needed for a count of zero.
    FILE *stream = open_content(scratch_dir(), "arrays.dat", cells_image({1}));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(add_saturating(stream, nullptr, 0), NVR_ERR_NONE);
    EXPECT_EQ(ftell(stream), 0);
    fclose(stream);
}

namespace {

module_header header_with_counts(char *name, uint32_t a, uint32_t b, uint32_t c, uint32_t e,
                                 uint32_t s)
{
    // Fields not set below start as zero. Stamp, reset count and merge count get three different
    // values, so a mix-up between them is visible after loading.
    module_header header = {};
    header.module_name = name;
    header.stamp = 7;
    header.reset_count = 4;
    header.merge_count = 9;
    header.a_count = a;
    header.b_count = b;
    header.condition_count = c;
    header.e_count = e;
    header.sum_max_count = s;
    return header;
}

} // namespace

TEST(LoadFileModule, CopiesTheRecordWithNullForEmptyArrays)
{
    char name[] = "m.c";
    // Two a counters and one condition; the condition stands for a true and a false cell, so the
    // record's arrays take four cells, 16 bytes.
    module_header header = header_with_counts(name, 2, 0, 1, 0, 0);
    bytes content = cells_image({11, 12, 13, 14});
    put_text(content, "NEXT");
    FILE *stream = open_content(scratch_dir(), "record.dat", content);
    ASSERT_NE(stream, nullptr);
    nvr_module *loaded = nullptr;

    ASSERT_EQ(load_file_module(&header, stream, &loaded), NVR_ERR_NONE);
    EXPECT_EQ(ftell(stream), 16);
    fclose(stream);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->module_name, "m.c");
    EXPECT_NE(loaded->module_name, name); // a copy of its own
    EXPECT_EQ(loaded->data_file_name, nullptr);
    EXPECT_EQ(loaded->stamp, 7u);
    EXPECT_EQ(loaded->reset_count, 4u); // run counters as stored
    EXPECT_EQ(loaded->merge_count, 9u);
    EXPECT_EQ(loaded->a_count, 2u);
    EXPECT_EQ(loaded->condition_count, 1u);
    ASSERT_NE(loaded->a_counters, nullptr);
    EXPECT_EQ(loaded->a_counters[0], 11u);
    EXPECT_EQ(loaded->a_counters[1], 12u);
    ASSERT_NE(loaded->true_counters, nullptr);
    EXPECT_EQ(loaded->true_counters[0], 13u);
    ASSERT_NE(loaded->false_counters, nullptr);
    EXPECT_EQ(loaded->false_counters[0], 14u);
    EXPECT_EQ(loaded->b_counters, nullptr);
    EXPECT_EQ(loaded->e_counters, nullptr);
    EXPECT_EQ(loaded->sum_values, nullptr);
    EXPECT_EQ(loaded->max_values, nullptr);
    EXPECT_EQ(loaded->next, nullptr);
    release_loaded_modules(loaded);
}

TEST(LoadFileModule, PutsEachRecordAtTheHeadAndKeepsTheListOnAShortRead)
{
    char x_name[] = "x.c";
    char y_name[] = "y.c";
    char z_name[] = "z.c";
    module_header x = header_with_counts(x_name, 1, 1, 1, 1, 1);
    module_header y = header_with_counts(y_name, 1, 0, 0, 0, 0);
    module_header z = header_with_counts(z_name, 1, 0, 0, 0, 2);
    // x's seven arrays, y's a counters, then z cut inside its max_values.
    bytes content = cells_image({1, 2, 3, 4, 5, 6, 0xFFFFFFFFu, 8, 9, 10, 11, 12});
    FILE *stream = open_content(scratch_dir(), "records.dat", content);
    ASSERT_NE(stream, nullptr);
    nvr_module *loaded = nullptr;

    ASSERT_EQ(load_file_module(&x, stream, &loaded), NVR_ERR_NONE);
    ASSERT_EQ(load_file_module(&y, stream, &loaded), NVR_ERR_NONE);
    EXPECT_EQ(ftell(stream), 32);
    // Remembered before the failing load, to show that z is not linked in even though most of its
    // arrays could be read.
    nvr_module *head = loaded;
    EXPECT_EQ(load_file_module(&z, stream, &loaded), NVR_ERR_READ);
    fclose(stream);

    EXPECT_EQ(loaded, head);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->module_name, "y.c");
    EXPECT_EQ(loaded->a_counters[0], 8u);
    // The newest record is at the head, so the list runs opposite to file order: y.c, then x.c.
    nvr_module *second = loaded->next;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->module_name, "x.c");
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(second->a_counters[0], 1u);
    EXPECT_EQ(second->b_counters[0], 2u);
    EXPECT_EQ(second->true_counters[0], 3u);
    EXPECT_EQ(second->false_counters[0], 4u);
    EXPECT_EQ(second->e_counters[0], 5u);
    EXPECT_EQ(second->sum_values[0], 6u);
    // The stored 0xFFFFFFFF comes back as a signed value, as signed_max needs it.
    EXPECT_EQ(second->max_values[0], -1);
    release_loaded_modules(loaded);
}
