// The library's exports, reached through the built shared library itself:
// its export table, the counter probes, the data objects and the host entry
// points.
#include "nvrmsnt64n.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

// The 16 exports in alphabetical order: export i + 1 has ordinal i + 1.
const char *const export_names[] = {
    "nvr_append_all",      "nvr_condition",       "nvr_curf_elapsed", "nvr_curf_maxtp",
    "nvr_curf_start",      "nvr_curf_tp",         "nvr_dec",          "nvr_error_make_message",
    "nvr_host_append",     "nvr_host_init",       "nvr_inc",          "nvr_init",
    "nvr_quit",            "nvr_register_module", "nvr_register_module2", "nvr_set_testcase",
};
const size_t export_count = sizeof export_names / sizeof export_names[0];

// ---------------------------------------------------------------------------
// The data objects.  Under ctest every test runs in a process of its own, so
// each starts with a freshly loaded library; this test comes first in the
// file so that it also sees the initial bytes when the whole program runs
// in one process.

bool all_zero(const void *object, size_t size)
{
    const unsigned char *p = (const unsigned char *)object;
    for (size_t i = 0; i < size; i++)
        if (p[i] != 0)
            return false;
    return true;
}

TEST(ExportedData, InitialValuesWhenLoaded)
{
    EXPECT_TRUE(all_zero(&nvr_curf_start, 8));
    EXPECT_TRUE(all_zero(&nvr_curf_elapsed, 8));
    EXPECT_EQ((uintptr_t)&nvr_curf_start % 8, 0u);
    EXPECT_EQ((uintptr_t)&nvr_curf_elapsed % 8, 0u);
    EXPECT_EQ((char *)nvr_curf_tp, (char *)&nvr_curf_start + 4);
    EXPECT_EQ((char *)nvr_curf_maxtp, (char *)&nvr_curf_elapsed + 4);
    EXPECT_EQ(*nvr_curf_tp, 0u);
    EXPECT_EQ(*nvr_curf_maxtp, 0u);
}

TEST(ExportedData, WriteThroughTpChangesBytesFourToSevenOfStart)
{
    unsigned char start_before[8], elapsed_before[8];
    memcpy(start_before, &nvr_curf_start, 8);
    memcpy(elapsed_before, &nvr_curf_elapsed, 8);
    uint32_t *tp_before = nvr_curf_tp;
    uint32_t *maxtp_before = nvr_curf_maxtp;

    const uint32_t value = 0xA1B2C3D4u;
    *nvr_curf_tp = value;

    unsigned char expected[8];
    memcpy(expected, start_before, 4);
    memcpy(expected + 4, &value, 4);
    EXPECT_EQ(memcmp(&nvr_curf_start, expected, 8), 0);
    EXPECT_EQ(memcmp(&nvr_curf_elapsed, elapsed_before, 8), 0);
    EXPECT_EQ(nvr_curf_tp, tp_before);
    EXPECT_EQ(nvr_curf_maxtp, maxtp_before);

    // Put the bytes back for any test that runs after this one in-process.
    memcpy(&nvr_curf_start, start_before, 8);
}

// ---------------------------------------------------------------------------
// The export table.

#ifdef _WIN32

// A small reader of a PE32+ image file: DOS header, PE header, optional
// header, section table and export directory.  Offsets follow the PE/COFF
// layout; u32_at and the vector's at() throw on a truncated file.
struct pe_section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
    uint32_t characteristics;
};

struct pe_export {
    std::string name;
    uint32_t ordinal;
    uint32_t rva;
};

struct pe_exports {
    std::string dll_name;
    uint32_t ordinal_base;
    uint32_t function_count;
    std::vector<pe_export> by_name; // in the order of the name table
};

bool is_data_object(const std::string &name) { return name.compare(0, 9, "nvr_curf_") == 0; }

const uint32_t SCN_CNT_CODE = 0x00000020;
const uint32_t SCN_MEM_EXECUTE = 0x20000000;

uint32_t u16_at(const bytes &image, size_t offset)
{
    return (uint32_t)image.at(offset) | (uint32_t)image.at(offset + 1) << 8;
}

std::string text_at(const bytes &image, size_t offset)
{
    std::string text;
    while (image.at(offset) != 0)
        text += (char)image.at(offset++);
    return text;
}

struct pe_image {
    bytes file;
    std::vector<pe_section> sections;
    uint32_t export_rva = 0;
    uint32_t export_size = 0;

    const pe_section *section_of(uint32_t rva) const
    {
        for (const pe_section &s : sections) {
            uint32_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
            if (rva >= s.virtual_address && rva - s.virtual_address < extent)
                return &s;
        }
        return nullptr;
    }

    size_t offset_of(uint32_t rva) const
    {
        const pe_section *s = section_of(rva);
        if (s == nullptr || rva - s->virtual_address >= s->raw_size)
            throw std::out_of_range("RVA outside the file's sections");
        return s->raw_offset + (rva - s->virtual_address);
    }
};

// Reads the headers; failures are reported as test failures.
void read_pe_headers(pe_image &pe)
{
    const bytes &f = pe.file;
    ASSERT_GE(f.size(), 0x40u);
    ASSERT_EQ(u16_at(f, 0), 0x5A4Du); // "MZ"
    size_t pe_header = u32_at(f, 0x3C);
    ASSERT_EQ(u32_at(f, pe_header), 0x00004550u); // "PE\0\0"
    size_t coff = pe_header + 4;
    ASSERT_EQ(u16_at(f, coff), 0x8664u); // x86-64
    uint32_t section_count = u16_at(f, coff + 2);
    uint32_t optional_size = u16_at(f, coff + 16);
    size_t optional = coff + 20;
    ASSERT_EQ(u16_at(f, optional), 0x20Bu); // PE32+
    ASSERT_GE(u32_at(f, optional + 108), 1u); // the export directory is present
    pe.export_rva = u32_at(f, optional + 112);
    pe.export_size = u32_at(f, optional + 116);

    size_t table = optional + optional_size;
    for (uint32_t i = 0; i < section_count; i++) {
        size_t s = table + 40 * (size_t)i;
        pe.sections.push_back({u32_at(f, s + 12), u32_at(f, s + 8), u32_at(f, s + 20),
                               u32_at(f, s + 16), u32_at(f, s + 36)});
    }
}

void read_pe_exports(const pe_image &pe, pe_exports &out)
{
    const bytes &f = pe.file;
    ASSERT_NE(pe.export_rva, 0u);
    size_t dir = pe.offset_of(pe.export_rva);
    out.dll_name = text_at(f, pe.offset_of(u32_at(f, dir + 12)));
    out.ordinal_base = u32_at(f, dir + 16);
    out.function_count = u32_at(f, dir + 20);
    uint32_t name_count = u32_at(f, dir + 24);
    size_t functions = pe.offset_of(u32_at(f, dir + 28));
    size_t names = pe.offset_of(u32_at(f, dir + 32));
    size_t ordinals = pe.offset_of(u32_at(f, dir + 36));
    for (uint32_t i = 0; i < name_count; i++) {
        uint32_t index = u16_at(f, ordinals + 2 * (size_t)i);
        ASSERT_LT(index, out.function_count);
        pe_export e;
        e.name = text_at(f, pe.offset_of(u32_at(f, names + 4 * (size_t)i)));
        e.ordinal = out.ordinal_base + index;
        e.rva = u32_at(f, functions + 4 * (size_t)index);
        out.by_name.push_back(e);
    }
}

TEST(ExportTable, SixteenNamesWithAlphabeticalOrdinals)
{
    pe_image pe;
    pe.file = read_file("nvrmsnt64n.dll");
    ASSERT_NO_FATAL_FAILURE(read_pe_headers(pe));
    pe_exports exports;
    ASSERT_NO_FATAL_FAILURE(read_pe_exports(pe, exports));

    EXPECT_EQ(exports.dll_name, "nvrmsnt64n.dll");
    EXPECT_EQ(exports.ordinal_base, 1u);
    // Nothing else: no extra name and no export by ordinal alone.
    EXPECT_EQ(exports.function_count, export_count);
    ASSERT_EQ(exports.by_name.size(), export_count);
    for (size_t i = 0; i < export_count; i++) {
        const pe_export &e = exports.by_name[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, export_names[i]);
        EXPECT_EQ(e.ordinal, i + 1);
        // An RVA inside the export directory would be a forwarder.
        EXPECT_FALSE(e.rva >= pe.export_rva && e.rva - pe.export_rva < pe.export_size);
        const pe_section *s = pe.section_of(e.rva);
        ASSERT_NE(s, nullptr);
        bool code = (s->characteristics & (SCN_CNT_CODE | SCN_MEM_EXECUTE)) != 0;
        EXPECT_EQ(code, !is_data_object(e.name)) << "section characteristics "
                                                 << std::hex << s->characteristics;
    }
}

// The data exports are the very objects that this program imports.
TEST(ExportTable, DataExportsAreTheImportedObjects)
{
    pe_image pe;
    pe.file = read_file("nvrmsnt64n.dll");
    ASSERT_NO_FATAL_FAILURE(read_pe_headers(pe));
    pe_exports exports;
    ASSERT_NO_FATAL_FAILURE(read_pe_exports(pe, exports));
    const char *base = (const char *)GetModuleHandleA("nvrmsnt64n.dll");
    ASSERT_NE(base, nullptr);

    struct object { const char *name; const void *address; };
    const object objects[] = {{"nvr_curf_elapsed", &nvr_curf_elapsed},
                              {"nvr_curf_maxtp", &nvr_curf_maxtp},
                              {"nvr_curf_start", &nvr_curf_start},
                              {"nvr_curf_tp", &nvr_curf_tp}};
    for (const object &o : objects) {
        SCOPED_TRACE(o.name);
        const pe_export *found = nullptr;
        for (const pe_export &e : exports.by_name)
            if (e.name == o.name)
                found = &e;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ((const void *)(base + found->rva), o.address);
    }
}

#else

// The library as this program loaded it: dlopen of the same file hands back
// the same, already loaded object.
void *open_library()
{
    void *library = dlopen("./libnvrmsnt64n.so", RTLD_NOW | RTLD_NOLOAD);
    return library != nullptr ? library : dlopen("./libnvrmsnt64n.so", RTLD_NOW);
}

TEST(ExportTable, SixteenNamesResolve)
{
    void *library = open_library();
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : export_names)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // Only functions are compared: this program's own copies of the data
    // objects (copy relocations) stand at other addresses than the
    // library's originals.
    EXPECT_EQ(dlsym(library, "nvr_inc"), (void *)&nvr_inc);
    dlclose(library);
}

TEST(ExportTable, InternalNamesStayHidden)
{
    void *library = open_library();
    ASSERT_NE(library, nullptr) << dlerror();
    // Variables go by their plain name, C++ functions by their mangled one.
    const char *const internal_names[] = {
        "registered_modules",
        "testcase_name",
        "stopped",
        "group_by_data_file",
        "_Z18group_by_data_filePP15data_file_groupP10nvr_module",
        "merge_into_data_file",
        "_Z20merge_into_data_filePKcP10module_ref",
        "platform_exit",
        "_Z13platform_exiti",
    };
    for (const char *name : internal_names)
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

#endif

// ---------------------------------------------------------------------------
// The counter probes.

struct inc_case {
    uint32_t before;
    uint32_t after;
};

TEST(Probes, IncSaturatesAndReturnsTheNewValue)
{
    const inc_case cases[] = {
        {0, 1}, {41, 42}, {0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const inc_case &c : cases) {
        uint32_t cells[3] = {7, c.before, 9};
        EXPECT_EQ(nvr_inc(&cells[1]), c.after) << std::hex << c.before;
        EXPECT_EQ(cells[1], c.after) << std::hex << c.before;
        EXPECT_EQ(cells[0], 7u);
        EXPECT_EQ(cells[2], 9u);
    }
}

TEST(Probes, DecWraps)
{
    const inc_case cases[] = {{1, 0}, {0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFEu}};
    for (const inc_case &c : cases) {
        uint32_t cells[3] = {7, c.before, 9};
        nvr_dec(&cells[1]);
        EXPECT_EQ(cells[1], c.after) << std::hex << c.before;
        EXPECT_EQ(cells[0], 7u);
        EXPECT_EQ(cells[2], 9u);
    }
}

std::vector<uint32_t> cells(const uint32_t (&array)[4])
{
    return std::vector<uint32_t>(array, array + 4);
}

struct condition_case {
    int32_t truth;
    bool first_chosen;
    uint32_t before;
    uint32_t after;
};

TEST(Probes, ConditionCountsInTheChosenArrayAndReturnsTheTruth)
{
    const condition_case cases[] = {
        {2, true, 0, 1},
        {-1, true, 5, 6},
        {1, true, 0xFFFFFFFEu, 0xFFFFFFFFu},
        {INT32_MIN, true, 0, 1}, // only the top bit set
        {0, false, 0, 1},
        {0, false, 0xFFFFFFFEu, 0xFFFFFFFFu},
        {7, true, 0xFFFFFFFFu, 0xFFFFFFFFu}, // saturated: left, truth still returned
        {0, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    const uint32_t index = 2;
    for (const condition_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "truth " << c.truth << ", cell " << std::hex << c.before);
        uint32_t first[4] = {11, 12, 13, 14};
        uint32_t second[4] = {21, 22, 23, 24};
        uint32_t *chosen = c.first_chosen ? first : second;
        chosen[index] = c.before;
        uint32_t expected_first[4], expected_second[4];
        memcpy(expected_first, first, sizeof first);
        memcpy(expected_second, second, sizeof second);
        (c.first_chosen ? expected_first : expected_second)[index] = c.after;

        EXPECT_EQ(nvr_condition(first, second, index, c.truth), c.truth);
        EXPECT_EQ(cells(first), cells(expected_first));
        EXPECT_EQ(cells(second), cells(expected_second));
    }
}

// ---------------------------------------------------------------------------
// The host entry points.

TEST(HostEntryPoints, InitAndAppendOfNoModulesReturnZero)
{
    EXPECT_EQ(nvr_host_init(), 0);
    EXPECT_EQ(nvr_host_append(nullptr), 0);
}

} // namespace
