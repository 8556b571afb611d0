// Reading and writing the text and header parts of a data file.
#include "data_file_image.h"

#include "datafile/format.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Exactly 24 characters, the full width of the date field, so the positions expected below depend
// on its length.
const std::string sample_date = "Sun Dec 27 10:00:00 2026";
// Put into the count before a read, so that a refused header can be seen to leave it alone.
const uint64_t untouched_count = 0xDEADBEEFu;

// Built from iterators, so NULs inside the text are kept.
bytes text_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

// length must not exceed the size of content.
bytes prefix(const bytes &content, size_t length)
{
    return bytes(content.begin(), content.begin() + (long)length);
}

// Stamp, separator and date as given, then the three integers.
bytes file_header(const std::string &stamp_and_date, uint32_t first_magic, uint32_t second_magic,
                  uint32_t module_count)
{
    // No separator is added, so a case can leave it out, repeat it or end the date early.
    bytes header = text_bytes(stamp_and_date);
    put_u32(header, first_magic);
    put_u32(header, second_magic);
    put_u32(header, module_count);
    return header;
}

bytes good_file_header(uint32_t module_count)
{
    // The stamp and separator take 12 bytes and the date 24, so the magics start at 36 and 40, the
    // count at 44, and the header ends at 48.
    return file_header("Nivra dat 8|" + sample_date, FIRST_MAGIC, SECOND_MAGIC, module_count);
}

// Writes content to a file of the test's scratch folder and opens it for
// reading in binary mode.
FILE *open_bytes(const std::string &dir, size_t index, const bytes &content)
{
    // The index keeps the files of one test's cases apart.
    std::string path = path_in(dir, "case" + std::to_string(index));
    write_file(path, content);
    return fopen(path.c_str(), "rb");
}

// write is a plain function pointer, so the lambdas passed in cannot capture anything. A file that
// cannot be opened gives empty bytes, which then fail the caller's comparison.
bytes written_by(const std::string &path, void (*write)(FILE *))
{
    FILE *stream = fopen(path.c_str(), "wb");
    if (stream == nullptr)
        return bytes();
    write(stream);
    // Closed before reading back, so that buffered bytes have reached the file.
    fclose(stream);
    return read_file(path);
}

// token is what the buffer must hold after the call, also when the result is 10.
struct token_case {
    const char *what;
    std::string input;
    uint64_t limit;
    const char *delimiters;
    int result;
    std::string token;
    int next_byte; // what the stream yields after the call
};

TEST(ReadToken, SkipsDelimitersAndStopsAtTheLimitOrADelimiter)
{
    // A token that ends at its limit leaves the next byte unread: 11 of the 12 letters are taken
    // and 'L' follows. A token that ends at a delimiter consumes it: after "ab|cd" the next byte
    // is 'c'. The s suffix keeps NULs that would end a plain literal.
    const std::vector<token_case> cases = {
        {"12 bytes, limit 11", "ABCDEFGHIJKL", 11, "", 0, "ABCDEFGHIJK", 'L'},
        {"limit 1", "xy", 1, "", 0, "x", 'y'},
        {"delimiter read and dropped", "ab|cd", 11, "|", 0, "ab", 'c'},
        {"NUL is always a delimiter", "ab\0cd"s, 11, "|", 0, "ab", 'c'},
        {"leading run skipped", "||\0|ab|"s, 11, "|", 0, "ab", EOF},
        {"| is no delimiter of the empty set", "a|b\0"s, 11, "", 0, "a|b", EOF},
        {"cut short by the end keeps its bytes", "abc", 11, "", 10, "abc", EOF},
        {"only delimiters", "\0\0|"s, 11, "|", 10, "", EOF},
        {"empty stream", "", 11, "", 10, "", EOF},
    };
    std::string dir = scratch_dir();
    for (size_t i = 0; i < cases.size(); i++) {
        const token_case &c = cases[i];
        SCOPED_TRACE(c.what);
        FILE *stream = open_bytes(dir, i, text_bytes(c.input));
        ASSERT_NE(stream, nullptr);
        char buffer[16];
        // With the buffer prefilled, a missing terminator shows up as extra characters in the
        // comparison. 16 bytes hold the largest limit, 11, and its terminator.
        memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(read_token(buffer, c.limit, c.delimiters, stream), c.result);
        EXPECT_EQ(std::string(buffer), c.token);
        EXPECT_EQ(getc(stream), c.next_byte);
        fclose(stream);
    }
}

struct file_header_case {
    std::string what;
    bytes content;
    int result;
    uint64_t module_count; // on 0
    long position;         // where the stream stands afterwards, -1 unchecked
};

std::vector<file_header_case> file_header_cases()
{
    std::vector<file_header_case> cases;
    // An accepted header is followed by one more byte, which must stay unread.
    auto accepted = [&](const std::string &what, bytes content, uint64_t count) {
        // Taken before the extra byte is added, so it is the position just after the header.
        long end = (long)content.size();
        content.push_back('X');
        cases.push_back({what, content, 0, count, end});
    };
    auto refused = [&](const std::string &what, const bytes &content, int result, long position) {
        // A refused header must leave the caller's count as it was.
        cases.push_back({what, content, result, untouched_count, position});
    };
    const std::string stamp = "Nivra dat 8";

    accepted("as written", good_file_header(3), 3);
    // The count has 32 bits in the file and 64 in memory; sign extension would give
    // 0xFFFFFFFFFFFFFFFF.
    accepted("count widened without sign", good_file_header(0xFFFFFFFFu), 0xFFFFFFFFu);
    accepted("count 0", good_file_header(0), 0);
    accepted("NULs before the stamp", file_header("\0\0\0"s + stamp + "|" + sample_date,
                                                  FIRST_MAGIC, SECOND_MAGIC, 1), 1);
    accepted("no separator", file_header(stamp + sample_date, FIRST_MAGIC, SECOND_MAGIC, 2), 2);
    accepted("separators repeated",
             file_header(stamp + "||\0|"s + sample_date, FIRST_MAGIC, SECOND_MAGIC, 4), 4);
    // The date ends at its delimiter after 7 characters, and the magics follow at once, without
    // padding up to 24.
    accepted("| ends the date early",
             file_header(stamp + "|Sun Dec|", FIRST_MAGIC, SECOND_MAGIC, 5), 5);
    accepted("NUL ends the date early",
             file_header(stamp + "|Sun\0"s, FIRST_MAGIC, SECOND_MAGIC, 6), 6);

    refused("empty", bytes(), 2, -1);
    // The cuts fall inside and just after the stamp, after the separator, inside and after the
    // date, and inside or between the integers. Even 47 of 48 bytes give 2, not the 10 of a failed
    // read.
    for (size_t cut : {1, 10, 11, 12, 20, 35, 36, 38, 40, 43, 44, 47})
        refused("cut at " + std::to_string(cut), prefix(good_file_header(1), cut), 2, -1);
    refused("only NULs", text_bytes("\0\0\0"s), 2, -1);
    refused("other last character", file_header("Nivra dat 9|" + sample_date, FIRST_MAGIC,
                                                SECOND_MAGIC, 1), 2, 11);
    refused("other first character", file_header("nivra dat 8|" + sample_date, FIRST_MAGIC,
                                                 SECOND_MAGIC, 1), 2, 11);
    // The text up to '|' has 10 bytes, yet the position is 11: while the stamp is read '|' is no
    // delimiter, so the first letter of the date is taken as well.
    refused("stamp too short", file_header("Nivra dat|" + sample_date, FIRST_MAGIC,
                                           SECOND_MAGIC, 1), 2, 11);
    // 0x78563412 is 0x12345678 with its bytes reversed. The reader stops at 40, after the first
    // magic, without reading the second.
    refused("other byte order", file_header(stamp + "|" + sample_date, 0x78563412u, 0xF0DEBC9Au,
                                            0x01000000u), 1, 40);
    // Here the first magic passes, so the reader stops 4 bytes later, at 44.
    refused("bad second magic", file_header(stamp + "|" + sample_date, FIRST_MAGIC, 0x9ABCDEF1u,
                                            1), 1, 44);
    // Only 24 bytes belong to the date: the 25th starts the first magic.
    refused("date of 25 bytes", file_header(stamp + "|" + sample_date + "Z", FIRST_MAGIC,
                                            SECOND_MAGIC, 1), 1, 40);
    return cases;
}

TEST(ReadFileHeader, ChecksStampMagicsAndEndOfFile)
{
    const std::vector<file_header_case> cases = file_header_cases();
    std::string dir = scratch_dir();
    for (size_t i = 0; i < cases.size(); i++) {
        const file_header_case &c = cases[i];
        SCOPED_TRACE(c.what);
        FILE *stream = open_bytes(dir, i, c.content);
        ASSERT_NE(stream, nullptr);
        uint64_t count = untouched_count;
        EXPECT_EQ(read_file_header(stream, &count), c.result);
        EXPECT_EQ(count, c.module_count);
        if (c.position >= 0) {
            EXPECT_EQ(ftell(stream), c.position);
        }
        fclose(stream);
    }
}

TEST(ReadFileHeader, AFailedReadThatIsNoEndOfFileGives10)
{
    std::string path = path_in(scratch_dir(), "d.dat");
    write_file(path, good_file_header(1));
    // Reading a stream opened for writing only fails with the error flag set.
    FILE *stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    uint64_t count = untouched_count;
    EXPECT_EQ(read_file_header(stream, &count), 10);
    // A header cut short gives 2, so the test makes sure this failure was not an end of file.
    EXPECT_FALSE(feof(stream));
    EXPECT_EQ(count, untouched_count);
    fclose(stream);
}

// The defaults form a valid header for the three-byte name "m.c". The five counts differ from one
// another, so two that are swapped would be noticed.
struct header_fields {
    uint32_t magic = FIRST_MAGIC;
    uint32_t name_length = 3;
    uint32_t stamp = 7;
    uint32_t reset_count = 1;
    uint32_t merge_count = 2;
    uint32_t a_count = 1;
    uint32_t b_count = 2;
    uint32_t condition_count = 3;
    uint32_t e_count = 4;
    uint32_t sum_max_count = 5;
};

// The pointer to member lets a case name the one field it changes, leaving the rest valid.
header_fields fields_with(uint32_t header_fields::*field, uint32_t value)
{
    header_fields fields;
    fields.*field = value;
    return fields;
}

bytes module_header_bytes(const header_fields &f, const std::string &name_bytes)
{
    bytes header;
    // This is the order in the file: ten integers of 4 bytes, so a_count occupies bytes 20 to 23,
    // sum_max_count bytes 36 to 39, and the name starts at 40. The cut lengths in the cases rely
    // on it.
    for (uint32_t value : {f.magic, f.name_length, f.stamp, f.reset_count, f.merge_count, f.a_count,
                           f.b_count, f.condition_count, f.e_count, f.sum_max_count})
        put_u32(header, value);
    put_text(header, name_bytes);
    return header;
}

struct module_header_case {
    std::string what;
    header_fields fields;
    std::string name_bytes; // what follows the 40 bytes of integers
    size_t length;          // the file's length; npos for all the bytes
    int result;
    std::string name; // handed back on 0
    int next_byte;    // read after a 0
};

std::vector<module_header_case> module_header_cases()
{
    const size_t all = std::string::npos;
    const header_fields usual;
    header_fields only_a;
    // a_count stays 1, because a record with a_count 0 is refused while the other counts may be 0.
    only_a.b_count = only_a.condition_count = only_a.e_count = only_a.sum_max_count = 0;
    const std::string longest(261, 'n');
    // Refused values give 16 and input that ends too soon gives 10. The 'X' after a name shows
    // that reading stops after name_length bytes. With length 5 and "ab", NUL, "cd", the NUL ends
    // the name early and is consumed, so 'c' comes next.
    std::vector<module_header_case> cases = {
        {"as written", usual, "m.cX", all, 0, "m.c", 'X'},
        {"name of 261 bytes", fields_with(&header_fields::name_length, 261), longest + "X", all, 0,
         longest, 'X'},
        {"counts other than a_count 0", only_a, "m.cX", all, 0, "m.c", 'X'},
        {"NULs before the name skipped", usual, "\0\0m.cX"s, all, 0, "m.c", 'X'},
        {"NUL inside the name ends it", fields_with(&header_fields::name_length, 5), "ab\0cd"s,
         all, 0, "ab", 'c'},
        {"bad magic", fields_with(&header_fields::magic, 0x12345679u), "m.c", all, 16, "", 0},
        {"magic of the other byte order", fields_with(&header_fields::magic, 0x78563412u), "m.c",
         all, 16, "", 0},
        {"name length 0", fields_with(&header_fields::name_length, 0), "m.c", all, 16, "", 0},
        {"name length 262", fields_with(&header_fields::name_length, 262), std::string(262, 'n'),
         all, 16, "", 0},
        {"name length 0xFFFFFFFF", fields_with(&header_fields::name_length, 0xFFFFFFFFu), "m.c",
         all, 16, "", 0},
        {"stamp 0", fields_with(&header_fields::stamp, 0), "m.c", all, 16, "", 0},
        {"a_count 0", fields_with(&header_fields::a_count, 0), "m.c", all, 16, "", 0},
        {"empty", usual, "", 0, 10, "", 0},
        {"cut inside the magic", usual, "m.c", 3, 10, "", 0},
        {"cut after the magic", usual, "m.c", 4, 10, "", 0},
        {"cut inside a_count", usual, "m.c", 22, 10, "", 0},
        {"cut inside sum_max_count", usual, "m.c", 39, 10, "", 0},
        {"cut before the name", usual, "m.c", 40, 10, "", 0},
        {"cut inside the name", usual, "m.c", 42, 10, "", 0},
        {"only NULs for the name", usual, "\0\0"s, all, 10, "", 0},
    };
    return cases;
}

TEST(ReadModuleHeader, ChecksEveryFieldAndReadsTheNameAsAToken)
{
    const std::vector<module_header_case> cases = module_header_cases();
    std::string dir = scratch_dir();
    for (size_t i = 0; i < cases.size(); i++) {
        const module_header_case &c = cases[i];
        SCOPED_TRACE(c.what);
        bytes content = module_header_bytes(c.fields, c.name_bytes);
        if (c.length != std::string::npos)
            content = prefix(content, c.length);
        FILE *stream = open_bytes(dir, i, content);
        ASSERT_NE(stream, nullptr);
        // Zeroed so that module_name is null unless the reader sets it, which the check for 16 and
        // the free below both need.
        module_header header = {};
        EXPECT_EQ(read_module_header(stream, &header), c.result);
        if (c.result == 0) {
            ASSERT_NE(header.module_name, nullptr);
            EXPECT_EQ(std::string(header.module_name), c.name);
            EXPECT_EQ(header.stamp, c.fields.stamp);
            EXPECT_EQ(header.reset_count, c.fields.reset_count);
            EXPECT_EQ(header.merge_count, c.fields.merge_count);
            EXPECT_EQ(header.a_count, c.fields.a_count);
            EXPECT_EQ(header.b_count, c.fields.b_count);
            EXPECT_EQ(header.condition_count, c.fields.condition_count);
            EXPECT_EQ(header.e_count, c.fields.e_count);
            EXPECT_EQ(header.sum_max_count, c.fields.sum_max_count);
            // header_bytes counts the bytes consumed, not the name's length: with two NULs before
            // "m.c" it is 40 + 2 + 3 = 45.
            EXPECT_EQ(header.header_bytes, (uint64_t)ftell(stream));
            EXPECT_EQ(getc(stream), c.next_byte);
        } else if (c.result == 16) {
            EXPECT_EQ(header.module_name, nullptr); // refused before the name
        }
        // The name belongs to the caller, and free accepts the null left by a refusal.
        free(header.module_name);
        fclose(stream);
    }
}

// A module count larger than the records: the reader meets the end marker.
TEST(ReadModuleHeader, TheEndMarkerIsNoModuleRecord)
{
    // The marker has 14 bytes, fewer than the 40 of the integers. Getting 16 rather than 10 means
    // the reader refuses a value before it runs out of input.
    FILE *stream = open_bytes(scratch_dir(), 0, text_bytes("[EOF DATAFILE]"));
    ASSERT_NE(stream, nullptr);
    module_header header = {};
    EXPECT_EQ(read_module_header(stream, &header), 16);
    EXPECT_EQ(header.module_name, nullptr);
    fclose(stream);
}

TEST(WriteFileHeader, StampSeparatorDateThenThreeIntegers)
{
    // The count has four different bytes, so a wrong byte order would show.
    bytes written = written_by(path_in(scratch_dir(), "d.dat"), [](FILE *stream) {
        EXPECT_EQ(write_file_header(stream, 0x01020304u), 0);
    });
    EXPECT_TRUE(same_except_date(written, file_header_image(0x01020304u)));
    EXPECT_TRUE(date_field_well_formed(written));
}

TEST(WriteModuleHeader, IntegersThenTheNameWithoutNul)
{
    // Static, so that the lambda can use it without a capture.
    static const char name[] = "dir/\xC3\xA9.c"; // 8 bytes, not 7 characters
    bytes written = written_by(path_in(scratch_dir(), "d.dat"), [](FILE *stream) {
        nvr_module module = {};
        module.module_name = name;
        // Set to show that it does not reach the file: the expected bytes hold just the integers
        // and the module name.
        module.data_file_name = "ignored.dat";
        module.stamp = 7;
        module.reset_count = 1;
        module.merge_count = 2;
        module.a_count = 1;
        module.b_count = 2;
        module.condition_count = 3;
        module.e_count = 4;
        module.sum_max_count = 5;
        EXPECT_EQ(write_module_header(stream, &module), 0);
    });
    EXPECT_EQ(written, module_header_bytes(fields_with(&header_fields::name_length, 8), name));
}

TEST(WriteHeaders, AFailedWriteGives11)
{
    // Unbuffered, so the first write that cannot go out reports it.
    FILE *stream = fopen("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    // setvbuf must come before any other operation on the stream.
    setvbuf(stream, nullptr, _IONBF, 0);
    nvr_module module = {};
    module.module_name = "m.c";
    module.stamp = 7;
    module.a_count = 1;
    EXPECT_EQ(write_file_header(stream, 1), 11);
    EXPECT_EQ(write_module_header(stream, &module), 11);
    fclose(stream);
}

// The date field built from the clock, each part from the C library's own
// conversion; retried when the second turns over during the call.
std::string expected_date(time_t now)
{
    const struct tm *local = localtime(&now);
    char names[16], day[8], clock_and_year[32];
    strftime(names, sizeof names, "%a %b ", local);
    // The day is padded with a space, so 5 becomes " 5" and the field keeps its width.
    snprintf(day, sizeof day, "%2d", local->tm_mday);
    strftime(clock_and_year, sizeof clock_and_year, " %H:%M:%S %Y", local);
    return std::string(names) + day + clock_and_year;
}

TEST(FormatDateField, AlwaysTwentyFourBytesInAsctimeForm)
{
    // The clock is read before and after the call. If both give the same second, the field must
    // show it; otherwise the attempt proves nothing and is repeated, up to five times.
    for (int attempt = 0; attempt < 5; attempt++) {
        time_t before = time(nullptr);
        char field[DATE_LENGTH + 1];
        // With the field prefilled, a length of 24 shows that the terminator was written.
        memset(field, 'Q', sizeof field);
        format_date_field(field);
        if (time(nullptr) != before)
            continue;
        ASSERT_EQ(strlen(field), 24u);
        EXPECT_EQ(std::string(field), expected_date(before));
        EXPECT_NE(field[8], '0'); // a space pads the day, never a zero
        EXPECT_TRUE(date_field_well_formed(file_header_image(0, field)));
        return;
    }
    FAIL() << "the clock kept moving";
}

// Weekday and month count from 0 (Sunday, January) as in struct tm, but year is the full year.
struct date_case {
    int weekday, month, day, hour, minute, second, year;
    const char *expected;
};

TEST(FormatDateText, FixedEnglishNamesAndASpaceBeforeASingleDigitDay)
{
    // The rows cover all twelve months and all seven weekdays. The weekday is taken as given and
    // not worked out from the date: 1 February 2000 was a Tuesday, yet weekday 3 must give "Wed".
    const date_case cases[] = {
        {0, 0, 5, 7, 8, 9, 2026, "Sun Jan  5 07:08:09 2026"},
        {6, 11, 31, 23, 59, 59, 1999, "Sat Dec 31 23:59:59 1999"},
        {3, 1, 1, 0, 0, 0, 2000, "Wed Feb  1 00:00:00 2000"},
        {2, 2, 10, 12, 0, 1, 2026, "Tue Mar 10 12:00:01 2026"},
        {2, 3, 28, 1, 2, 3, 2026, "Tue Apr 28 01:02:03 2026"},
        {0, 4, 31, 10, 10, 10, 2026, "Sun May 31 10:10:10 2026"},
        {1, 5, 15, 9, 59, 0, 2026, "Mon Jun 15 09:59:00 2026"},
        {6, 6, 4, 20, 30, 40, 2026, "Sat Jul  4 20:30:40 2026"},
        {4, 7, 20, 14, 15, 16, 2026, "Thu Aug 20 14:15:16 2026"},
        {3, 8, 30, 18, 0, 0, 2026, "Wed Sep 30 18:00:00 2026"},
        {1, 9, 12, 6, 7, 8, 2026, "Mon Oct 12 06:07:08 2026"},
        {5, 10, 6, 11, 22, 33, 2026, "Fri Nov  6 11:22:33 2026"},
    };
    for (const date_case &c : cases) {
        struct tm local = {};
        local.tm_wday = c.weekday;
        local.tm_mon = c.month;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        // tm_year counts from 1900, so 2026 is stored as 126.
        local.tm_year = c.year - 1900;
        char field[DATE_LENGTH + 1];
        format_date_text(&local, field);
        EXPECT_STREQ(field, c.expected);
    }
    char field[DATE_LENGTH + 1];
    format_date_text(nullptr, field); // a time that could not be converted
    // For a null time just the length is checked, since the header's layout depends on a date of
    // 24 bytes.
    EXPECT_EQ(strlen(field), 24u);
}

} // namespace
