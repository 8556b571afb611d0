// A rewrite that the disk stops half way: the file begins with the new
// content as far as it got and goes on with its old bytes.
#include "library_state.h"
#include "test_module.h"

#include "datafile/data_files.h"

#include <errno.h>
#include <string.h>

#ifndef _WIN32 // a file size limit needs setrlimit

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
    expected[0] = '?'; // the stamp stays refused: the rewrite never ended
    const bytes cut_file = read_file(data_file);
    EXPECT_TRUE(same_except_date(cut_file, expected));
    // The array whose write fell short is cleared all the same.
    EXPECT_EQ(m.cells[0], std::vector<uint32_t>(cells, 0));

    // Every later merge refuses the cut file and leaves it as it is.
    m.cells[0].assign(cells, 4);
    EXPECT_EQ(merge_into_data_file(data_file.c_str(), refs.data()), NVR_ERR_BAD_STAMP);
    EXPECT_EQ(read_file(data_file), cut_file);
    EXPECT_EQ(m.cells[0], std::vector<uint32_t>(cells, 4));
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
    // The zeros that did reach the file are cut away again.
    EXPECT_EQ(read_file(data_file), old_file);
    EXPECT_EQ(state_of(m.module), m_before);
    EXPECT_EQ(state_of(n.module), n_before);

    EXPECT_EQ(merge_into_data_file(data_file.c_str(), refs.data()), NVR_ERR_NONE);
    record_image merged = m_record;
    merged.a = {8};
    merged.merge_count = 1;
    EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image({merged, n_record})));
}

// A run killed at a chosen byte of its rewrite.  A file size limit below
// the file's length, with SIGXFSZ left to end the process, kills the write
// that reaches the limit; the file keeps its length.
enum kill_outcome {
    REFUSED,       // every later merge refuses the cut file and changes nothing
    OLD_FILE_KEPT, // killed while the file grew: the old content merges on
    MERGED_WHOLE,  // no limit: the rewrite completes
};

struct killed_rewrite {
    const char *layout; // stay: records keep their places; move: they move;
                        // grow: a new module makes the file longer
    size_t limit;       // 0: none
    kill_outcome outcome;
};

// For a forked child: the write that reaches offset ends the process.
void kill_at_offset(size_t offset)
{
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = (rlim_t)offset;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(MergeRewrite, ARunKilledDuringTheRewriteLeavesAFileThatIsRefused)
{
    record_image m_stored, n_stored, o_new;
    m_stored.name = "m.c";
    m_stored.a = {5, 6, 7};
    n_stored.name = "n.c";
    n_stored.a = {1, 2};
    o_new.name = "o.c";
    o_new.a = {9};
    const bytes old_file = data_file_image({m_stored, n_stored}); // 168 bytes
    const killed_rewrite rows[] = {
        {"stay", 1, REFUSED},      {"stay", 40, REFUSED},        {"stay", 48, REFUSED},
        {"stay", 60, REFUSED},     {"stay", 154, REFUSED},       {"stay", 167, REFUSED},
        {"move", 1, REFUSED},      {"move", 48, REFUSED},        {"move", 100, REFUSED},
        {"move", 160, REFUSED},    {"grow", 100, OLD_FILE_KEPT}, {"stay", 0, MERGED_WHOLE},
        {"move", 0, MERGED_WHOLE}, {"grow", 0, MERGED_WHOLE},
    };
    for (const killed_rewrite &row : rows) {
        SCOPED_TRACE(std::string(row.layout) + " limit " + std::to_string(row.limit));
        std::string data_file = path_in(scratch_dir(), "m.dat");
        write_file(data_file, old_file);
        record_image m_now = m_stored, n_now = n_stored;
        m_now.a = {1, 1, 1};
        n_now.a = {3, 3};
        test_module m(m_now), n(n_now), o(o_new);
        std::vector<test_module *> group;
        std::vector<record_image> merged;
        record_image m_merged = m_stored, n_merged = n_stored;
        m_merged.a = {6, 7, 8};
        n_merged.a = {4, 5};
        m_merged.merge_count = n_merged.merge_count = 1;
        if (strcmp(row.layout, "move") == 0) {
            group = {&n}; // m.c is carried over, after n.c
            merged = {n_merged, m_stored};
        } else if (strcmp(row.layout, "grow") == 0) {
            group = {&m, &n, &o};
            merged = {m_merged, n_merged, o_new};
        } else {
            group = {&m, &n};
            merged = {m_merged, n_merged};
        }
        std::vector<module_ref> refs = refs_to(group);

        int status = wait_status_of_forked_child([&] {
            if (row.limit != 0)
                kill_at_offset(row.limit);
            return (int)merge_into_data_file(data_file.c_str(), refs.data());
        });
        if (row.outcome == MERGED_WHOLE) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image(merged)));
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        const bytes left = read_file(data_file);
        std::vector<bytes> before;
        for (test_module *module : group)
            before.push_back(state_of(module->module));
        nvr_error_code next = merge_into_data_file(data_file.c_str(), refs.data());
        if (row.outcome == OLD_FILE_KEPT) {
            EXPECT_EQ(left, old_file);
            EXPECT_EQ(next, NVR_ERR_NONE);
            EXPECT_TRUE(same_except_date(read_file(data_file), data_file_image(merged)));
            continue;
        }
        EXPECT_EQ(left.size(), old_file.size());
        EXPECT_EQ(next, NVR_ERR_BAD_STAMP);
        EXPECT_EQ(read_file(data_file), left);
        for (size_t i = 0; i < group.size(); i++)
            EXPECT_EQ(state_of(group[i]->module), before[i]);
    }
}

// A create cut short lacks its last records or its end marker: the next
// merge refuses what is there, whatever the cut.
TEST_F(MergeRewrite, ARunKilledWhileCreatingLeavesAFileThatIsRefused)
{
    record_image m_record, n_record;
    m_record.name = "m.c";
    m_record.a = {5, 6, 7};
    n_record.name = "n.c";
    n_record.a = {1, 2};
    const size_t whole = data_file_image({m_record, n_record}).size(); // 168 bytes
    for (size_t limit : {(size_t)1, (size_t)47, (size_t)48, (size_t)100, whole - 14, whole - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        std::string data_file = path_in(scratch_dir(), "m.dat");
        test_module m(m_record), n(n_record);
        std::vector<module_ref> refs = refs_to({&m, &n});
        int status = wait_status_of_forked_child([&] {
            kill_at_offset(limit);
            return (int)create_data_file(data_file.c_str(), refs.data());
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        const bytes left = read_file(data_file);
        const bytes m_before = state_of(m.module);
        EXPECT_NE(merge_into_data_file(data_file.c_str(), refs.data()), NVR_ERR_NONE);
        EXPECT_EQ(read_file(data_file), left);
        EXPECT_EQ(state_of(m.module), m_before);
    }
}

} // namespace

#endif
