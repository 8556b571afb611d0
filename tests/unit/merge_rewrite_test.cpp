// A rewrite that the disk stops half way: the file begins with the new
// content as far as it got and goes on with its old bytes.
#include "library_state.h"
#include "test_module.h"

#include "datafile/data_files.h"

#include <errno.h>
#include <string.h>

#ifndef _WIN32 // a file size limit needs setrlimit

namespace {

struct MergeRewrite : LibraryTest {};

TEST_F(MergeRewrite, ADiskThatFillsUpGives11AndKeepsTheOldTail)
{
    const uint32_t cells = 40000; // more than the stream's buffer
    std::string dir = scratch_dir();
    std::string data_file = path_in(dir, "m.dat");
    record_image stored;
    stored.name = "m.c";
    stored.a.assign(cells, 1);
    bytes old_file = data_file_image({stored});
    write_file(data_file, old_file);

    test_module m("m.c", data_file.c_str(), {cells, 0, 0, 0, 0});
    m.cells[0].assign(cells, 2);
    std::vector<module_ref> refs = refs_to({&m});

    const size_t limit = 100000;
    nvr_error_code result;
    {
        file_size_limit lowered((rlim_t)limit);
        result = merge_into_data_file(data_file.c_str(), refs.data());
    }
    EXPECT_EQ(result, NVR_ERR_WRITE);
    EXPECT_STREQ(error_arg1, data_file.c_str());
    EXPECT_STREQ(error_arg2, strerror(EFBIG));

    record_image merged = stored;
    merged.a.assign(cells, 3);
    merged.merge_count = 1;
    bytes new_content = data_file_image({merged});
    bytes expected(new_content.begin(), new_content.begin() + limit);
    expected.insert(expected.end(), old_file.begin() + limit, old_file.end());
    EXPECT_TRUE(same_except_date(read_file(data_file), expected));
    // The array whose write fell short is cleared all the same.
    EXPECT_EQ(m.cells[0], std::vector<uint32_t>(cells, 0));
}

// A merge whose new content is longer than the file (a module that the
// file lacks) and a limit between the two lengths: the file cannot grow, so
// the merge stops before it changes a module or a byte of the old content.
// The next merge without the limit adds the stored counts once.
TEST_F(MergeRewrite, AFileThatCannotGrowGives11AndChangesNothing)
{
    std::string data_file = path_in(scratch_dir(), "m.dat");
    const bytes old_file = one_counter_file(5); // m.c with 5: 109 bytes
    write_file(data_file, old_file);
    record_image m_record, n_record;
    m_record.name = "m.c";
    m_record.a = {3};
    n_record.name = "n.c";
    n_record.a = {2};
    test_module m(m_record), n(n_record);
    std::vector<module_ref> refs = refs_to({&m, &n});
    const bytes m_before = state_of(m.module), n_before = state_of(n.module);

    nvr_error_code result;
    {
        file_size_limit lowered(130); // the new content takes 156 bytes
        result = merge_into_data_file(data_file.c_str(), refs.data());
    }
    EXPECT_EQ(result, NVR_ERR_WRITE);
    EXPECT_STREQ(error_arg1, data_file.c_str());
    EXPECT_STREQ(error_arg2, strerror(EFBIG));
    bytes after = read_file(data_file);
    ASSERT_GE(after.size(), old_file.size());
    EXPECT_EQ(bytes(after.begin(), after.begin() + (long)old_file.size()), old_file);
    EXPECT_EQ(state_of(m.module), m_before);
    EXPECT_EQ(state_of(n.module), n_before);

    EXPECT_EQ(merge_into_data_file(data_file.c_str(), refs.data()), NVR_ERR_NONE);
    record_image merged = m_record;
    merged.a = {8};
    merged.merge_count = 1;
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({merged, n_record})));
}

} // namespace

#endif
