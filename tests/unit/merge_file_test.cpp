// Merging a group of modules into its existing data file, rewritten in place.
#include "data_file_image.h"
#include "datafile/data_files.h"
#include "library_state.h"
#include "test_module.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <share.h>
#endif

namespace {

// The group's modules, each described like a stored record (the counts
// follow from its arrays), and the nodes that link them, in list order.
struct module_group {
    std::vector<std::unique_ptr<test_module>> modules;
    std::vector<module_ref> refs;
    size_t count = 0;

    module_ref *first() { return count == 0 ? nullptr : &refs[0]; }
};

typedef std::vector<uint32_t> cells;

record_image record(const char *name, uint32_t stamp, uint32_t reset_count, uint32_t merge_count,
                    const cells &a, const cells &b = {}, const cells &true_counters = {},
                    const cells &false_counters = {}, const cells &e = {}, const cells &sum = {},
                    const cells &max = {})
{
    record_image r;
    r.name = name;
    r.stamp = stamp;
    r.reset_count = reset_count;
    r.merge_count = merge_count;
    r.a = a;
    r.b = b;
    r.true_counters = true_counters;
    r.false_counters = false_counters;
    r.e = e;
    r.sum = sum;
    r.max = max;
    return r;
}

void build_group(module_group &group, const std::vector<record_image> &records)
{
    std::vector<test_module *> members;
    for (const record_image &r : records) {
        group.modules.push_back(std::make_unique<test_module>(r, "ignored.dat"));
        members.push_back(group.modules.back().get());
    }
    group.refs = refs_to(members);
    group.count = records.size();
}

// A module after a successful merge: its record's values, its arrays zero.
bytes cleared_state(const record_image &r)
{
    bytes state;
    append_record(state, cleared_record(r));
    return state;
}

// The new content written over the old file, which is never shortened.
bytes rewritten(const bytes &old_file, const std::vector<record_image> &records)
{
    bytes file = data_file_image(records);
    if (old_file.size() > file.size())
        file.insert(file.end(), old_file.begin() + (long)file.size(), old_file.end());
    return file;
}

// Merges the group into path and checks the file and the group's modules,
// the first of written being the group's records in list order.
void expect_merged(const std::string &path, module_group &group,
                   const std::vector<record_image> &written)
{
    bytes old_file = read_file(path);
    ASSERT_EQ(merge_into_data_file(path.c_str(), group.first()), NVR_ERR_NONE);
    bytes file = read_file(path);
    EXPECT_TRUE(same_except_date(file, rewritten(old_file, written)));
    EXPECT_TRUE(date_field_well_formed(file));
    for (size_t i = 0; i < group.count; i++)
        EXPECT_EQ(state_of(group.modules[i]->module), cleared_state(written[i])) << "module " << i;
}

bytes with_nuls_before_end_marker(bytes file, size_t nuls)
{
    file.insert(file.end() - 14, nuls, 0);
    return file;
}

bytes with_tail(bytes file, const std::string &tail)
{
    put_text(file, tail);
    return file;
}

struct merge_case {
    const char *what;
    bytes file;
    std::vector<record_image> group;
    // The new content: the group's records in list order, then those
    // carried over.
    std::vector<record_image> written;
    size_t size_after; // never less than the old file's
    // When not empty: the content of a next merge of the same modules, with
    // nothing counted in between.
    std::vector<record_image> written_again;
};

} // namespace

struct MergeIntoDataFile : LibraryTest {};

TEST_F(MergeIntoDataFile, SettlesEachStoredRecordAndRewritesTheFile)
{
    const merge_case cases[] = {
        {"same: merged, one merge more",
         one_counter_file(5),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 0, 1, {8})},
         109,
         {record("m.c", 7, 0, 2, {8})}},
        {"same, all seven arrays by their rules",
         data_file_image(
             {record("m.c", 7, 0, 0, {1}, {2}, {3}, {4}, {5}, {0xFFFFFFFFu}, {0xFFFFFFFFu})}),
         {record("m.c", 7, 6, 2, {10}, {20}, {30}, {40}, {0xFFFFFFFEu}, {2}, {1})},
         {record("m.c", 7, 0, 1, {11}, {22}, {33}, {44}, {0xFFFFFFFFu}, {1}, {1})},
         133,
         {}},
        {"a name twice, first same with more larger maxima than the undo log holds, then "
         "changed: the later record gives the run counters",
         data_file_image(
             {record("m.c", 7, 2, 3, cells(10, 1), {}, {}, {}, {}, cells(1500, 1), cells(1500, 9)),
              record("m.c", 7, 4, 5, {9})}),
         {record("m.c", 7, 0, 0, cells(10, 2), {}, {}, {}, {}, cells(1500, 2), cells(1500, 3))},
         {record("m.c", 7, 5, 0, cells(10, 3), {}, {}, {}, {}, cells(1500, 3), cells(1500, 9))},
         12192,
         {}},
        {"other stamp: replaced, one reset more",
         one_counter_file(5),
         {record("m.c", 8, 0, 0, {3})},
         {record("m.c", 8, 1, 0, {3})},
         109,
         {}},
        {"other a_count: replaced by a longer record",
         one_counter_file(5),
         {record("m.c", 7, 0, 0, {3, 4})},
         {record("m.c", 7, 1, 0, {3, 4})},
         113,
         {}},
        // Each of the other counts alone makes the record changed; the run
        // counters come from the stored record, not from memory.
        {"other b_count alone: replaced",
         data_file_image({record("m.c", 7, 2, 3, {5}, {6})}),
         {record("m.c", 7, 5, 9, {3})},
         {record("m.c", 7, 3, 0, {3})},
         113,
         {}},
        {"other condition_count alone: replaced",
         data_file_image({record("m.c", 7, 2, 3, {5}, {}, {6}, {7})}),
         {record("m.c", 7, 5, 9, {3})},
         {record("m.c", 7, 3, 0, {3})},
         117,
         {}},
        {"other e_count alone: replaced",
         data_file_image({record("m.c", 7, 2, 3, {5}, {}, {}, {}, {6})}),
         {record("m.c", 7, 5, 9, {3})},
         {record("m.c", 7, 3, 0, {3})},
         113,
         {}},
        {"other sum_max_count alone: replaced",
         data_file_image({record("m.c", 7, 2, 3, {5}, {}, {}, {}, {}, {6}, {7})}),
         {record("m.c", 7, 5, 9, {3})},
         {record("m.c", 7, 3, 0, {3})},
         117,
         {}},
        {"merge_count wraps at 2^32",
         data_file_image({record("m.c", 7, 4, 0xFFFFFFFFu, {5})}),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 4, 0, {8})},
         109,
         {}},
        {"reset_count wraps at 2^32",
         data_file_image({record("m.c", 7, 0xFFFFFFFFu, 6, {5})}),
         {record("m.c", 8, 0, 0, {3})},
         {record("m.c", 8, 0, 0, {3})},
         109,
         {}},
        {"capitals match; the name in memory is written",
         one_counter_file(5),
         {record("M.C", 7, 0, 0, {3})},
         {record("M.C", 7, 0, 1, {8})},
         109,
         {}},
        {"backslash matches slash; the name in memory is written",
         data_file_image({record("src/m.c", 7, 0, 0, {5})}),
         {record("src\\m.c", 7, 0, 0, {3})},
         {record("src\\m.c", 7, 0, 1, {8})},
         113,
         {}},
        {"a module the file lacks comes first, the stored one is carried over",
         one_counter_file(5),
         {record("n.c", 7, 2, 6, {2})},
         {record("n.c", 7, 2, 6, {2}), record("m.c", 7, 0, 0, {5})},
         156,
         {}},
        {"a file of no records",
         data_file_image({}),
         {record("m.c", 7, 3, 4, {3})},
         {record("m.c", 7, 3, 4, {3})},
         109,
         {}},
        {"a changed record is passed over by its own counts",
         data_file_image({record("n.c", 7, 0, 0, {1, 2, 3}, {4}, {5}, {6}, {7}, {8}, {9}),
                          record("m.c", 7, 0, 0, {5})}),
         {record("m.c", 7, 0, 0, {3}), record("n.c", 9, 0, 0, {1})},
         {record("m.c", 7, 0, 1, {8}), record("n.c", 9, 1, 0, {1})},
         188,
         {}},
        {"shorter new content keeps the old tail and is read again",
         data_file_image({record("m.c", 7, 0, 0, {5, 6, 7})}),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 1, 0, {3})},
         117,
         {record("m.c", 7, 1, 1, {3})}},
        {"a name twice: both merged, run counters from the second",
         data_file_image({record("m.c", 7, 0, 0, {5}), record("m.c", 7, 4, 9, {6})}),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 4, 10, {14})},
         156,
         {}},
        {"a name twice that the group lacks: both carried over, reversed",
         data_file_image({record("x.c", 7, 1, 2, {5}), record("x.c", 7, 3, 4, {6})}),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 0, 0, {3}), record("x.c", 7, 3, 4, {6}), record("x.c", 7, 1, 2, {5})},
         203,
         {record("m.c", 7, 0, 1, {3}), record("x.c", 7, 1, 2, {5}), record("x.c", 7, 3, 4, {6})}},
        {"two modules of one name: the first takes every stored record",
         one_counter_file(5),
         {record("m.c", 7, 0, 0, {3}), record("m.c", 7, 0, 0, {4})},
         {record("m.c", 7, 0, 1, {8}), record("m.c", 7, 0, 0, {4})},
         156,
         {record("m.c", 7, 0, 1, {12}), record("m.c", 7, 0, 0, {0})}},
        {"NUL bytes before the end marker are not written again",
         with_nuls_before_end_marker(one_counter_file(5), 5),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 0, 1, {8})},
         114,
         {}},
        {"bytes after the end marker are not read",
         with_tail(one_counter_file(5), "\x12\x34junk"),
         {record("m.c", 7, 0, 0, {3})},
         {record("m.c", 7, 0, 1, {8})},
         115,
         {}},
    };
    std::string dir = scratch_dir();
    int file_number = 0;
    for (const merge_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = path_in(dir, "case" + std::to_string(file_number++) + ".dat");
        write_file(path, c.file);
        module_group group;
        build_group(group, c.group);
        expect_merged(path, group, c.written);
        EXPECT_EQ(read_file(path).size(), c.size_after);
        if (!c.written_again.empty())
            expect_merged(path, group, c.written_again);
    }
}

// The group's name index at the sizes where it is built and where its table
// doubles, among records of names the group lacks (each lookup of those
// runs until an empty slot).
TEST_F(MergeIntoDataFile, LargeGroupsFindTheirRecordsAmongOthers)
{
    std::string dir = scratch_dir();
    for (uint32_t size : {7, 8, 16, 32, 64}) {
        SCOPED_TRACE(size);
        std::vector<record_image> stored, group_records, written, others;
        for (uint32_t i = 0; i < size; i++) {
            std::string n = std::to_string(i);
            stored.push_back(record(("src/m" + n + ".c").c_str(), 7, 0, 0, {i}));
            stored.push_back(record(("src/other" + n + ".c").c_str(), 7, 0, 0, {100 + i}));
            group_records.push_back(record(("SRC\\M" + n + ".C").c_str(), 7, 0, 0, {1}));
            written.push_back(record(("SRC\\M" + n + ".C").c_str(), 7, 0, 1, {i + 1}));
            others.insert(others.begin(), stored.back());
        }
        written.insert(written.end(), others.begin(), others.end());
        std::string path = path_in(dir, "group" + std::to_string(size) + ".dat");
        write_file(path, data_file_image(stored));
        module_group group;
        build_group(group, group_records);
        expect_merged(path, group, written);
    }
}

namespace {

// A group with a module whose record is same (all seven arrays), one whose
// record is changed and one that the file lacks: a merge that gave up half
// way would have changed the first two.
const std::vector<record_image> failing_group = {
    record("m.c", 7, 2, 5, {3}, {1}, {1}, {1}, {1}, {1}, {1}),
    record("n.c", 9, 1, 1, {4}),
    record("k.c", 7, 0, 0, {6}),
};

// Stored: n.c changed (47 bytes at 48), m.c same (71 bytes at 95), x.c
// carried over (47 bytes at 166), the end marker at 213.
bytes failing_base()
{
    return data_file_image({record("n.c", 7, 0, 0, {1}),
                            record("m.c", 7, 0, 0, {5}, {5}, {5}, {5}, {5}, {5}, {5}),
                            record("x.c", 7, 0, 0, {9})});
}

enum { X_RECORD = 166, END_MARKER_AT = 213 };

bytes cut_to(size_t size)
{
    bytes file = failing_base();
    file.resize(size);
    return file;
}

bytes with_byte(size_t offset, unsigned char value)
{
    bytes file = failing_base();
    file[offset] = value;
    return file;
}

bytes with_inserted_byte(size_t offset, unsigned char value)
{
    bytes file = failing_base();
    file.insert(file.begin() + (long)offset, value);
    return file;
}

// Both magic numbers as a machine of the other byte order writes them.
bytes with_swapped_magics()
{
    bytes file = failing_base();
    std::reverse(file.begin() + 36, file.begin() + 40);
    std::reverse(file.begin() + 40, file.begin() + 44);
    return file;
}

struct failure_case {
    const char *what;
    bytes file;
    nvr_error_code result;
};

} // namespace

TEST_F(MergeIntoDataFile, AFailedReadLeavesFileAndModulesAsTheyWere)
{
    const failure_case cases[] = {
        {"file ends right after the last record", cut_to(END_MARKER_AT), NVR_ERR_READ},
        {"file ends inside the end marker", cut_to(END_MARKER_AT + 7), NVR_ERR_READ},
        {"a character of the end marker changed", with_byte(END_MARKER_AT + 13, ')'),
         NVR_ERR_BAD_STAMP},
        {"a stray byte before the end marker", with_inserted_byte(END_MARKER_AT, 'x'),
         NVR_ERR_BAD_STAMP},
        {"module count too large", with_byte(44, 4), NVR_ERR_BAD_DATA_FILE},
        {"module count too small", with_byte(44, 2), NVR_ERR_BAD_STAMP},
        {"other byte order", with_swapped_magics(), NVR_ERR_NUMBER_FORMAT},
        {"other identification stamp", with_byte(10, '9'), NVR_ERR_BAD_STAMP},
        {"file ends inside its header", cut_to(40), NVR_ERR_BAD_STAMP},
        {"name length 0 in the last record", with_byte(X_RECORD + 4, 0), NVR_ERR_BAD_DATA_FILE},
        {"stamp 0 in the last record", with_byte(X_RECORD + 8, 0), NVR_ERR_BAD_DATA_FILE},
        {"file ends inside the same record's arrays", cut_to(X_RECORD - 2), NVR_ERR_READ},
        {"file ends inside the last record's name", cut_to(X_RECORD + 41), NVR_ERR_READ},
        {"file ends inside the arrays of a record carried over", cut_to(X_RECORD + 45),
         NVR_ERR_READ},
    };
    std::string dir = scratch_dir();
    {
        // Unbroken, the same file merges.
        std::string path = path_in(dir, "unbroken.dat");
        write_file(path, failing_base());
        module_group group;
        build_group(group, failing_group);
        ASSERT_EQ(merge_into_data_file(path.c_str(), group.first()), NVR_ERR_NONE);
    }
    int file_number = 0;
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = path_in(dir, "broken" + std::to_string(file_number++) + ".dat");
        write_file(path, c.file);
        module_group group;
        build_group(group, failing_group);
        std::vector<bytes> before;
        for (size_t i = 0; i < group.count; i++)
            before.push_back(state_of(group.modules[i]->module));
        reset_library_state();

        int open_before = open_descriptor_count();
        EXPECT_EQ(merge_into_data_file(path.c_str(), group.first()), c.result);
        EXPECT_EQ(open_descriptor_count(), open_before);
        EXPECT_EQ(read_file(path), c.file);
        for (size_t i = 0; i < group.count; i++)
            EXPECT_EQ(state_of(group.modules[i]->module), before[i]) << "module " << i;
        EXPECT_STREQ(error_arg1, path.c_str());
        // Every 10 here is a file that ends early.
        EXPECT_STREQ(error_arg2, c.result == NVR_ERR_READ ? "unexpected end of file" : "");
    }
}

// A small file whose carried-over record claims 2^29 counters (2 GiB): 10
// at once, with nothing of that size asked for.  Natively the merge runs
// with an address space that cannot hold it, where a merge that asked for it
// gets 9 or dies; Wine reserves its address space up front and takes no such
// limit, so there the time alone tells.
TEST_F(MergeIntoDataFile, ARecordClaimingMoreThanTheFileHoldsGives10AtOnce)
{
    bytes file = data_file_image({record("x.c", 7, 0, 0, {9})});
    const size_t a_count_at = 48 + 20; // the record starts after the file header
    const uint32_t claimed = 0x20000000u;
    for (int i = 0; i < 4; i++)
        file[a_count_at + i] = (unsigned char)(claimed >> (8 * i));
    std::string path = path_in(scratch_dir(), "claims.dat");
    write_file(path, file);
    module_group group;
    build_group(group, {record("m.c", 7, 0, 0, {3})});
    bytes before = state_of(group.modules[0]->module);

    // 10 with the end-of-file text, or something else.
    auto merge = [&] {
        int code = merge_into_data_file(path.c_str(), group.first());
        return code == NVR_ERR_READ && strcmp(error_arg2, "unexpected end of file") == 0
                   ? code
                   : 100 + code;
    };
    auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
    int status = merge();
#else
    int status = status_of_forked_child([&] {
        return limit_address_space_to_current_plus(256u << 20) ? merge() : 99;
    });
#endif
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, NVR_ERR_READ);
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(read_file(path), file);
    EXPECT_EQ(state_of(group.modules[0]->module), before);
}

// Large arrays are merged only after the whole file has been read, small
// ones at once: a broken record after both, and after a name that stands
// twice, must leave every module as it was, run counters included.
// A merge keeps no copy of the arrays it has merged: a failure takes the
// stored counts out again, and puts back from its log what subtraction
// cannot: m.c's sum stopped at 0xFFFFFFFF and its larger stored maximum.
// mid.c's maxima are more than that log holds, so they are merged only
// after the whole file has been checked, and so are big.c, whose arrays
// are large, and the second m.c behind them.
TEST_F(MergeIntoDataFile, ABrokenRecordAfterLargeAndSmallMergesChangesNoModule)
{
    record_image stored_m = record("m.c", 7, 3, 4, {5, 0xFFFFFFF0u}, {}, {}, {}, {}, {7}, {100});
    record_image stored_mid =
        record("mid.c", 7, 2, 3, cells(10, 1), {}, {}, {}, {}, cells(1500, 1), cells(1500, 9));
    record_image stored_big = record("big.c", 7, 1, 2, cells(20000, 1)); // 80000 bytes
    record_image stored_m_again = record("m.c", 7, 5, 6, {1, 1}, {}, {}, {}, {}, {1}, {200});
    bytes file = data_file_image(
        {stored_m, stored_mid, stored_big, stored_m_again, record("x.c", 7, 0, 0, {9})});
    const bytes unbroken = file;
    file[file.size() - 14 - 47 + 8] = 0; // x.c's stamp: 16
    std::string dir = scratch_dir();
    for (const bytes *content : {(const bytes *)&file, &unbroken}) {
        std::string path = path_in(dir, content == &file ? "broken.dat" : "unbroken.dat");
        write_file(path, *content);
        module_group group;
        build_group(group, {record("m.c", 7, 0, 0, {3, 0x20}, {}, {}, {}, {}, {1}, {50}),
                            record("mid.c", 7, 0, 0, cells(10, 2), {}, {}, {}, {}, cells(1500, 2),
                                   cells(1500, 3)),
                            record("big.c", 7, 0, 0, cells(20000, 2))});
        std::vector<bytes> before;
        for (size_t i = 0; i < group.count; i++)
            before.push_back(state_of(group.modules[i]->module));
        nvr_error_code result = merge_into_data_file(path.c_str(), group.first());
        if (content == &file) {
            EXPECT_EQ(result, NVR_ERR_BAD_DATA_FILE);
            EXPECT_EQ(read_file(path), file);
            for (size_t i = 0; i < group.count; i++)
                EXPECT_EQ(state_of(group.modules[i]->module), before[i]) << "module " << i;
        } else {
            EXPECT_EQ(result, NVR_ERR_NONE);
            record_image m_merged =
                record("m.c", 7, 5, 7, {9, 0xFFFFFFFFu}, {}, {}, {}, {}, {9}, {200});
            record_image mid_merged = record("mid.c", 7, 2, 4, cells(10, 3), {}, {}, {}, {},
                                             cells(1500, 3), cells(1500, 9));
            record_image big_merged = record("big.c", 7, 1, 3, cells(20000, 3));
            EXPECT_TRUE(same_except_date(read_file(path),
                                         rewritten(unbroken, {m_merged, mid_merged, big_merged,
                                                              record("x.c", 7, 0, 0, {9})})));
        }
    }
}

TEST_F(MergeIntoDataFile, AFileThatCannotBeWrittenGivesOpenError)
{
    module_group group;
    build_group(group, failing_group);
    bytes before = state_of(group.modules[0]->module);
#ifdef _WIN32
    // Another handle that lets others read the file but not write it.
    std::string path = path_in(scratch_dir(), "held.dat");
    write_file(path, failing_base());
    int holder = _sopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR);
    ASSERT_GE(holder, 0);
    const char *expected_text = "Permission denied";
#else
    // A running program can be read, but not opened for writing, by root
    // too; the kernel keeps it unchanged.
    std::string path = "/proc/self/exe";
    const char *expected_text = strerror(ETXTBSY);
#endif
    FILE *reader = fopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    fclose(reader);

    EXPECT_EQ(merge_into_data_file(path.c_str(), group.first()), NVR_ERR_OPEN);
    EXPECT_STREQ(error_arg1, path.c_str());
    EXPECT_STREQ(error_arg2, expected_text);
    EXPECT_EQ(state_of(group.modules[0]->module), before);
#ifdef _WIN32
    _close(holder);
    EXPECT_EQ(read_file(path), failing_base());
#endif
}

namespace {

// Moves to offset of a file, which may lie beyond 4 GiB.
int seek_to(FILE *stream, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(stream, (__int64)offset, SEEK_SET);
#else
    return fseeko(stream, (off_t)offset, SEEK_SET);
#endif
}

} // namespace

TEST_F(MergeIntoDataFile, ArraysOfMoreThan4GiBArePassedOverWhenChanged)
{
    // A stored m.c whose a counters take 4 GiB + 4 bytes: a distance that
    // neither a signed nor an unsigned 32-bit offset holds.  The file is
    // sparse: only its first and last bytes take room.
    const uint32_t a_count = 0x40000001u;
    bytes start = file_header_image(1);
    for (uint32_t field : {0x12345678u, 3u, 7u, 0u, 0u, a_count, 0u, 0u, 0u, 0u})
        put_u32(start, field);
    put_text(start, "m.c");
    uint64_t marker_at = start.size() + 4 * (uint64_t)a_count;
    // Counters that are not NUL, so that a seek that falls short lands on
    // bytes that no reader passes over.
    start.insert(start.end(), 16, 0x01);
    std::string path = path_in(scratch_dir(), "huge.dat");
    write_file(path, start);
    FILE *stream = fopen(path.c_str(), "rb+");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(seek_to(stream, marker_at), 0);
    ASSERT_GE(fputs("[EOF DATAFILE]", stream), 0);
    ASSERT_EQ(fclose(stream), 0);
    uint64_t size = std::filesystem::file_size(path);
    ASSERT_EQ(size, marker_at + 14);

    module_group group;
    build_group(group, {record("m.c", 7, 0, 0, {3})});
    nvr_error_code result = merge_into_data_file(path.c_str(), group.first());

    bytes expected = data_file_image({record("m.c", 7, 1, 0, {3})});
    bytes head(expected.size());
    stream = fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fread(head.data(), 1, head.size(), stream), head.size());
    fclose(stream);
    uint64_t size_after = std::filesystem::file_size(path);
    std::filesystem::remove(path);

    EXPECT_EQ(result, NVR_ERR_NONE);
    EXPECT_TRUE(same_except_date(head, expected));
    EXPECT_EQ(size_after, size);
    EXPECT_EQ(state_of(group.modules[0]->module), cleared_state(record("m.c", 7, 1, 0, {3})));
}
