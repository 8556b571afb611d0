// Byte images of coverage data files, built field by field, for fixtures
// and for comparing what the library wrote.
#ifndef NVR_TESTS_DATA_FILE_IMAGE_H
#define NVR_TESTS_DATA_FILE_IMAGE_H

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct record_image {
    std::string name;
    uint32_t stamp = 7;
    uint32_t reset_count = 0;
    uint32_t merge_count = 0;
    // The seven arrays in record order; the five counts follow from them
    // (true/false and sum/max must be of equal length).
    std::vector<uint32_t> a, b, true_counters, false_counters, e, sum, max;
};

// The 48-byte file header with the given date text (24 characters).
bytes file_header_image(uint32_t module_count,
                        const std::string &date = "Sun Dec 27 10:00:00 2026");

void append_record(bytes &file, const record_image &record);
void append_end_marker(bytes &file);

// A whole file: header, the records, end marker.
bytes data_file_image(const std::vector<record_image> &records);

// The 109-byte file of one module m.c, stamp 7, one counter holding value.
bytes one_counter_file(uint32_t value = 5);

// Compares a written data file with an image, passing over the 24 date
// bytes, whose form is checked on their own.
testing::AssertionResult same_except_date(const bytes &written, const bytes &expected);

// Checks the 24 bytes of the date field for asctime's form.
testing::AssertionResult date_field_well_formed(const bytes &file);

#endif
