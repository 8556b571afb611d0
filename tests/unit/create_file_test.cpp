// Creating a data file for one group: header, records, end marker, and the
// codes and message arguments of each way it can fail.
#include "data_file_image.h"
#include "library_state.h"
#include "test_module.h"

#include "datafile/data_files.h"

#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

record_image a_counters_record(const char *name, uint32_t stamp,
                               const std::vector<uint32_t> &values)
{
    record_image r;
    r.name = name;
    r.stamp = stamp;
    r.a = values;
    return r;
}

// A module with a_counters only, held by the test.
struct counted_module : test_module {
    counted_module(const char *name, uint32_t stamp, const std::vector<uint32_t> &values)
        : test_module(a_counters_record(name, stamp, values))
    {
    }

    bool all_zero() const
    {
        for (uint32_t value : cells[0])
            if (value != 0)
                return false;
        return true;
    }
};

struct CreateDataFile : LibraryTest {
    std::string dir;
    void SetUp() override
    {
        LibraryTest::SetUp();
        dir = scratch_dir();
    }
};

TEST_F(CreateDataFile, OneModuleGivesThe109ByteFile)
{
    std::string path = path_in(dir, "d.dat");
    write_file(path, bytes(300, 'x')); // found all the same: cut and written anew
    counted_module m("m.c", 7, {5});
    module_ref ref = {&m.module, nullptr};

    EXPECT_EQ(create_data_file(path.c_str(), &ref), 0);
    bytes written = read_file(path);
    EXPECT_EQ(written.size(), 109u);
    EXPECT_TRUE(same_except_date(written, one_counter_file(5)));
    EXPECT_TRUE(date_field_well_formed(written));
    EXPECT_EQ(m.cells[0][0], 0u);
}

TEST_F(CreateDataFile, ThreeModulesInListOrder)
{
    std::string path = path_in(dir, "d.dat");
    counted_module z("z.c", 3, {1, 2}), a("a.c", 9, {3}), m("m.c", 5, {4, 5, 6});
    std::vector<module_ref> refs = refs_to({&z, &a, &m});
    bytes expected = data_file_image({z.image(), a.image(), m.image()});

    EXPECT_EQ(create_data_file(path.c_str(), &refs[0]), 0);
    bytes written = read_file(path);
    EXPECT_TRUE(same_except_date(written, expected));
    EXPECT_EQ(u32_at(written, 44), 3u);
    EXPECT_TRUE(z.all_zero() && a.all_zero() && m.all_zero());
}

TEST_F(CreateDataFile, EmptyListGivesHeaderAndEndMarker)
{
    std::string path = path_in(dir, "d.dat");
    EXPECT_EQ(create_data_file(path.c_str(), nullptr), 0);
    bytes written = read_file(path);
    EXPECT_EQ(written.size(), 62u);
    EXPECT_TRUE(same_except_date(written, data_file_image({})));
}

TEST_F(CreateDataFile, AnOpenThatFailsGives5AndClearsNothing)
{
    make_dir(path_in(dir, "taken.dat")); // a folder where the file goes
    const std::string missing = path_in(dir, "no/such/dir/d.dat");
    const std::string taken = path_in(dir, "taken.dat");
    counted_module m("m.c", 7, {5});
    module_ref ref = {&m.module, nullptr};

    EXPECT_EQ(create_data_file(missing.c_str(), &ref), 5);
    EXPECT_STREQ(error_arg1, missing.c_str());
    EXPECT_STREQ(error_arg2, "No such file or directory");

    error_arg1[0] = error_arg2[0] = '\0';
    EXPECT_EQ(create_data_file(taken.c_str(), &ref), 5);
    EXPECT_STREQ(error_arg1, taken.c_str());
    EXPECT_STRNE(error_arg2, "");
    EXPECT_EQ(m.cells[0][0], 5u);
}

// The full device as a data file name.  Natively a link to it in dir, which
// is still there afterwards: a failed create removes only a regular file.
std::string full_device(const std::string &dir)
{
#ifdef _WIN32
    (void)dir;
    return "/dev/full";
#else
    std::string link = path_in(dir, "full.dat");
    std::filesystem::create_symlink("/dev/full", link);
    return link;
#endif
}

bool device_left_alone(const std::string &name)
{
#ifdef _WIN32
    // The device is still there to be opened.
    FILE *device = fopen(name.c_str(), "rb");
    if (device != nullptr)
        fclose(device);
    return device != nullptr;
#else
    return std::filesystem::is_symlink(name);
#endif
}

// Everything fits in the stream's buffer, so the device refuses it only when
// the stream is flushed at the close.  Some C run times report success from
// fclose after that flush failed; the code must be 4 all the same.
TEST_F(CreateDataFile, AFailedCloseGives4)
{
    std::string full = full_device(dir);
    counted_module m("m.c", 7, {5});
    module_ref ref = {&m.module, nullptr};
    EXPECT_EQ(create_data_file(full.c_str(), &ref), 4);
    EXPECT_EQ(error_arg1, full);
    EXPECT_STREQ(error_arg2, "No space left on device");
    EXPECT_EQ(m.cells[0][0], 0u);
    EXPECT_TRUE(device_left_alone(full));
}

// An array larger than the stream's buffer: its own write reports the full
// device, before the end marker.
TEST_F(CreateDataFile, AFailedRecordWriteGives11)
{
    std::string full = full_device(dir);
    counted_module big("big.c", 7, std::vector<uint32_t>(16384, 1)), after("after.c", 7, {5});
    std::vector<module_ref> refs = refs_to({&big, &after});
    int open_before = open_descriptor_count();
    EXPECT_EQ(create_data_file(full.c_str(), &refs[0]), 11);
    EXPECT_EQ(open_descriptor_count(), open_before); // the stream given up on is closed
    EXPECT_EQ(error_arg1, full);
    EXPECT_STREQ(error_arg2, "No space left on device");
    EXPECT_TRUE(big.all_zero());
    EXPECT_EQ(after.cells[0][0], 5u);
    EXPECT_TRUE(device_left_alone(full));
}

#ifndef _WIN32
// The disk fills up while the records are written: the file, which the
// create made, is taken away again, and the next flush creates it whole.
TEST_F(CreateDataFile, ALimitReachedInTheRecordsLeavesNoFile)
{
    std::string path = path_in(dir, "d.dat");
    counted_module big("big.c", 7, std::vector<uint32_t>(16384, 1)), after("after.c", 7, {5});
    std::vector<module_ref> refs = refs_to({&big, &after});
    const size_t limit = 1000;

    nvr_error_code result;
    {
        file_size_limit lowered(limit);
        result = create_data_file(path.c_str(), &refs[0]);
    }
    EXPECT_EQ(result, 11);
    EXPECT_STREQ(error_arg1, path.c_str());
    EXPECT_STREQ(error_arg2, "File too large");
    EXPECT_FALSE(file_exists(path));
    EXPECT_TRUE(big.all_zero());
    EXPECT_EQ(after.cells[0][0], 5u);

    big.cells[0].assign(16384, 2);
    bytes expected = data_file_image({big.image(), after.image()});
    EXPECT_EQ(create_data_file(path.c_str(), &refs[0]), 0);
    EXPECT_TRUE(same_except_date(read_file(path), expected));
}
#endif

} // namespace
