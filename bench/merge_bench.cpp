// Prints what the flush at a program's exit costs: nvr_host_append over a
// list of modules whose data files exist (existence test, grouping, lock
// files, merge and rewrite included), next to a floor made of the same
// file operations done plainly in the same run: per data file, create and
// remove the lock file, open, read, add the counts, rewrite.
//
//   merge_bench [folder]
//
// The data files are written into folder (default: the current directory)
// and removed at the end.
#include "datafile/format.h"
#include "nvrmsnt64n.h"
#include "platform/platform.h"

#include <chrono>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#  include <psapi.h>
#else
#  include <sys/resource.h>
#endif

namespace
{

const int ROUNDS = 5; // each figure is the best of this many runs

// A record's ten 4-byte fields, before its name and its arrays.
const size_t RECORD_HEADER_SIZE = 40;

struct bench_case {
    const char *title;
    const char *tag; // names the data files of the case
    uint32_t module_count;
    uint32_t counters_per_module; // a_counters; every other count is 0
    uint32_t file_count;          // module i goes to file i % file_count
    bool locking;
};

// A data file and its modules in the order they stand in the file.
struct bench_file {
    std::string path;
    std::vector<nvr_module *> modules;
};

struct bench_modules {
    std::vector<std::string> names;
    std::vector<std::vector<uint32_t>> counters;
    std::vector<nvr_module> modules; // linked through next in vector order
    std::vector<bench_file> files;
};

void build_modules(bench_modules &set, const bench_case &shape, const std::string &folder)
{
    set.files.resize(shape.file_count);
    for (uint32_t f = 0; f < shape.file_count; f++) {
        char name[64];
        snprintf(name, sizeof name, "/%s_%05u.dat", shape.tag, (unsigned)f);
        set.files[f].path = folder + name;
    }
    set.names.resize(shape.module_count);
    set.counters.resize(shape.module_count);
    set.modules.resize(shape.module_count);
    for (uint32_t i = 0; i < shape.module_count; i++) {
        char name[32];
        snprintf(name, sizeof name, "src/module%05u.c", (unsigned)i);
        set.names[i] = name;
        set.counters[i].assign(shape.counters_per_module, 0);

        nvr_module &m = set.modules[i];
        m = nvr_module{};
        m.module_name = set.names[i].c_str();
        m.data_file_name = set.files[i % shape.file_count].path.c_str();
        m.stamp = 1000 + i;
        m.a_count = shape.counters_per_module;
        m.a_counters = set.counters[i].data();
        m.next = i + 1 < shape.module_count ? &set.modules[i + 1] : nullptr;
    }
    // A group holds its modules in the reverse of list order.
    for (uint32_t i = shape.module_count; i-- > 0;)
        set.files[i % shape.file_count].modules.push_back(&set.modules[i]);
}

// Counts as a run leaves them; a flush clears them again.
void count_something(bench_modules &set)
{
    for (std::vector<uint32_t> &cells : set.counters)
        for (size_t j = 0; j < cells.size(); j++)
            cells[j] += (uint32_t)(j % 7);
}

void set_locking(bool on)
{
#ifdef _WIN32
    _putenv(on ? "NVR_LOCK_MAX_WAIT=" : "NVR_LOCK_MAX_WAIT=0");
#else
    if (on)
        unsetenv("NVR_LOCK_MAX_WAIT");
    else
        setenv("NVR_LOCK_MAX_WAIT", "0", 1);
#endif
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool read_whole(FILE *f, std::vector<unsigned char> &buffer, size_t *size)
{
    const size_t BLOCK = 1 << 20;
    *size = 0;
    for (;;) {
        if (buffer.size() < *size + BLOCK)
            buffer.resize(*size + BLOCK);
        size_t got = fread(buffer.data() + *size, 1, BLOCK, f);
        *size += got;
        if (got < BLOCK)
            return ferror(f) == 0;
    }
}

// Adds each module's counters to its record in the file's bytes and clears
// them, as a merge does; the records are known to stand in file order.
void add_counts(const bench_file &file, unsigned char *bytes)
{
    size_t offset = FILE_HEADER_SIZE;
    for (nvr_module *m : file.modules) {
        offset += RECORD_HEADER_SIZE + strlen(m->module_name);
        for (uint32_t j = 0; j < m->a_count; j++) {
            uint32_t stored;
            memcpy(&stored, bytes + offset + 4 * j, 4);
            stored += m->a_counters[j];
            memcpy(bytes + offset + 4 * j, &stored, 4);
        }
        memset(m->a_counters, 0, 4 * (size_t)m->a_count);
        offset += 4 * (size_t)m->a_count;
    }
}

// What a flush of one data file must at least do, with plain calls.
bool plain_flush(const bench_file &file, bool locking, std::vector<unsigned char> &buffer)
{
    std::string lock_name = file.path + ".lock";
    if (locking && platform_create_exclusive(lock_name.c_str()) != 0)
        return false;
    FILE *f = fopen(file.path.c_str(), "rb+");
    bool ok = f != nullptr;
    size_t size = 0;
    if (ok)
        ok = read_whole(f, buffer, &size);
    if (ok) {
        add_counts(file, buffer.data());
        rewind(f);
        ok = fwrite(buffer.data(), 1, size, f) == size;
    }
    if (f != nullptr && fclose(f) != 0)
        ok = false;
    if (locking && platform_remove_file(lock_name.c_str()) != 0)
        ok = false;
    return ok;
}

double best(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

void print_ms(const char *what, const std::vector<double> &times)
{
    printf("  %-26s best %9.2f ms   (runs:", what, 1000 * best(times));
    for (double t : times)
        printf(" %.2f", 1000 * t);
    printf(")\n");
}

struct case_figures {
    double flush; // best of the rounds, seconds
    double floor;
};

bool run_case(const bench_case &shape, const std::string &folder, case_figures *figures)
{
    bench_modules set;
    build_modules(set, shape, folder);
    set_locking(shape.locking);
    for (const bench_file &file : set.files)
        remove(file.path.c_str());
    int code = nvr_host_append(&set.modules[0]); // creates the files
    if (code != 0) {
        fprintf(stderr, "%s: first flush: error %d\n", shape.tag, code);
        return false;
    }

    // Flushes and plain passes alternate, so that both see the same state
    // of the disk cache and files of the same sizes.
    std::vector<double> flush_times, floor_times;
    std::vector<unsigned char> buffer;
    for (int round = 0; round < ROUNDS; round++) {
        count_something(set);
        auto start = std::chrono::steady_clock::now();
        code = nvr_host_append(&set.modules[0]);
        flush_times.push_back(seconds_since(start));
        if (code != 0) {
            fprintf(stderr, "%s: flush: error %d\n", shape.tag, code);
            return false;
        }
        count_something(set);
        start = std::chrono::steady_clock::now();
        for (const bench_file &file : set.files)
            if (!plain_flush(file, shape.locking, buffer)) {
                fprintf(stderr, "%s: plain flush of %s failed\n", shape.tag, file.path.c_str());
                return false;
            }
        floor_times.push_back(seconds_since(start));
    }
    for (const bench_file &file : set.files)
        remove(file.path.c_str());

    printf("%u modules x %u counters, %u data file%s, locking %s\n", (unsigned)shape.module_count,
           (unsigned)shape.counters_per_module, (unsigned)shape.file_count,
           shape.file_count == 1 ? "" : "s", shape.locking ? "on" : "off");
    print_ms("flush (nvr_host_append)", flush_times);
    print_ms("floor (plain file calls)", floor_times);
    figures->flush = best(flush_times);
    figures->floor = best(floor_times);
    printf("  ratio flush / floor        %.2f\n", figures->flush / figures->floor);
    return true;
}

void print_peak_memory()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        printf("peak working set: %.1f MiB\n", counters.PeakWorkingSetSize / 1048576.0);
#else
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        printf("peak resident set: %.1f MiB\n", usage.ru_maxrss / 1024.0);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    const bench_case cases[] = {
        {"case 1: few large modules, one data file", "case1", 4, 2500000, 1, true},
        {"case 2: many small modules, one data file", "case2", 10000, 100, 1, true},
        {"case 3: many modules, a data file each", "case3", 10000, 100, 10000, true},
        {"case 4: 8,000 data files", "case4a", 8000, 100, 8000, false},
        {"case 4: 32,000 data files", "case4b", 32000, 100, 32000, false},
    };
    case_figures figures[5];
    for (int i = 0; i < 5; i++) {
        printf("%s\n", cases[i].title);
        if (!run_case(cases[i], folder, &figures[i]))
            return 1;
        printf("\n");
    }
    printf("case 4: 32,000 / 8,000 data files: flush %.2f times, floor %.2f times\n\n",
           figures[4].flush / figures[3].flush, figures[4].floor / figures[3].floor);
    print_peak_memory();
    return 0;
}
