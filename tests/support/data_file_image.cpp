/*
 * Builds the expected bytes of a data file and compares written files with them. data_file_image
 * joins the header, the records and the end marker, in that order; the tests then pass the result
 * to same_except_date. The date differs from run to run, so date_field_well_formed checks its form
 * separately.
 */
#include "data_file_image.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

bytes file_header_image(uint32_t module_count, const std::string &date)
{
    bytes file;
    put_text(file, "Nivra dat 8|");
    put_text(file, date);
    put_u32(file, 0x12345678u);
    put_u32(file, 0x9ABCDEF0u);
    put_u32(file, module_count);
    return file;
}

static void put_cells(bytes &file, const std::vector<uint32_t> &cells)
{
    for (uint32_t cell : cells)
        put_u32(file, cell);
}

// Appends ten 32-bit numbers, then the name without a terminator, then the cells. The third and
// fifth counts each serve two arrays: true_counters with false_counters, and sum with max.
void append_record(bytes &file, const record_image &r)
{
    put_u32(file, 0x12345678u);
    put_u32(file, (uint32_t)r.name.size());
    put_u32(file, r.stamp);
    put_u32(file, r.reset_count);
    put_u32(file, r.merge_count);
    put_u32(file, (uint32_t)r.a.size());
    put_u32(file, (uint32_t)r.b.size());
    put_u32(file, (uint32_t)r.true_counters.size());
    put_u32(file, (uint32_t)r.e.size());
    put_u32(file, (uint32_t)r.sum.size());
    put_text(file, r.name);
    put_cells(file, r.a);
    put_cells(file, r.b);
    put_cells(file, r.true_counters);
    put_cells(file, r.false_counters);
    put_cells(file, r.e);
    put_cells(file, r.sum);
    put_cells(file, r.max);
}

void append_end_marker(bytes &file) { put_text(file, "[EOF DATAFILE]"); }

bytes data_file_image(const std::vector<record_image> &records)
{
    // The header's module count comes from the list, so an empty list gives a valid count of 0 and
    // a file of 48 + 14 = 62 bytes.
    bytes file = file_header_image((uint32_t)records.size());
    for (const record_image &r : records)
        append_record(file, r);
    append_end_marker(file);
    return file;
}

// The size adds up as 48 for the header, 40 for the record's numbers, 3 for the name, 4 for the
// counter and 14 for the end marker: 109.
bytes one_counter_file(uint32_t value)
{
    record_image r;
    r.name = "m.c";
    r.a = {value};
    return data_file_image({r});
}

testing::AssertionResult same_except_date(const bytes &written, const bytes &expected)
{
    if (written.size() != expected.size())
        return testing::AssertionFailure()
               << "size " << written.size() << ", expected " << expected.size();
    for (size_t i = 0; i < written.size(); i++) {
        // The date fills bytes 12 to 35, after the 12-byte text that opens the header. An image
        // too short to hold it is compared in full.
        if (i >= 12 && i < 36 && expected.size() >= 36)
            continue;
        if (written[i] != expected[i])
            return testing::AssertionFailure()
                   << "byte " << i << " is " << (int)written[i] << ", expected "
                   << (int)expected[i];
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult date_field_well_formed(const bytes &file)
{
    if (file.size() < 36)
        return testing::AssertionFailure() << "file shorter than its header";
    std::string date(file.begin() + 12, file.begin() + 36);
    static const char *const weekdays = "SunMonTueWedThuFriSat";
    static const char *const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // A name counts only at a multiple of 3 in its list: "Mon" is at 3 and passes, while "unM" is
    // found at 1 and fails. A one-digit day has a space in front, as in " 5".
    bool ok = strstr(weekdays, date.substr(0, 3).c_str()) != nullptr &&
              (strstr(weekdays, date.substr(0, 3).c_str()) - weekdays) % 3 == 0 &&
              strstr(months, date.substr(4, 3).c_str()) != nullptr &&
              (strstr(months, date.substr(4, 3).c_str()) - months) % 3 == 0 &&
              date[3] == ' ' && date[7] == ' ' && date[10] == ' ' && date[19] == ' ' &&
              (date[8] == ' ' || (date[8] >= '1' && date[8] <= '3')) && isdigit(date[9]) &&
              date[13] == ':' && date[16] == ':';
    // These are the digits of the time and year: in "10:00:00 2026" the hour is at 11 and 12, the
    // year at 20 to 23.
    for (int i : {11, 12, 14, 15, 17, 18, 20, 21, 22, 23})
        ok = ok && isdigit((unsigned char)date[i]);
    if (!ok)
        return testing::AssertionFailure() << "date field \"" << date << "\"";
    return testing::AssertionSuccess();
}
