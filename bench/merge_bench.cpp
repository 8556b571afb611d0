// Prints how long creating a data file and merging into it take, next to
// reading and rewriting the same number of bytes with plain stream calls.
//
//   merge_bench [folder]
//
// The data files are written into folder (default: the current directory)
// and removed at the end.  Two layouts: a few large modules, and many small
// ones.
#include "datafile/data_files.h"
#include "datafile/grouping.h"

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

namespace {

const int ROUNDS = 5; // each figure is the best of this many runs

struct layout {
    const char *title;
    const char *file_base_name;
    uint32_t module_count;
    uint32_t counters_per_module; // a_counters; every other count is 0
};

// The modules of one group, with their counters, and the group's list.
struct bench_group {
    std::vector<std::string> names;
    std::vector<std::vector<uint32_t>> counters;
    std::vector<nvr_module> modules;
    std::vector<module_ref> refs;
};

void build_group(bench_group &group, const layout &shape)
{
    group.names.resize(shape.module_count);
    group.counters.resize(shape.module_count);
    group.modules.resize(shape.module_count);
    group.refs.resize(shape.module_count);
    for (uint32_t i = 0; i < shape.module_count; i++) {
        char name[32];
        snprintf(name, sizeof name, "src/module%05u.c", (unsigned)i);
        group.names[i] = name;
        group.counters[i].assign(shape.counters_per_module, 0);

        nvr_module &m = group.modules[i];
        m = nvr_module{};
        m.module_name = group.names[i].c_str();
        m.data_file_name = shape.file_base_name;
        m.stamp = 1000 + i;
        m.a_count = shape.counters_per_module;
        m.a_counters = group.counters[i].data();

        group.refs[i].module = &m;
        group.refs[i].next = i + 1 < shape.module_count ? &group.refs[i + 1] : nullptr;
    }
}

// Counts as a run leaves them; the flush clears them again.
void count_something(bench_group &group)
{
    for (std::vector<uint32_t> &cells : group.counters)
        for (size_t j = 0; j < cells.size(); j++)
            cells[j] += (uint32_t)(j % 7);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long long file_size(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return -1;
#ifdef _WIN32
    _fseeki64(f, 0, SEEK_END);
    long long size = _ftelli64(f);
#else
    fseeko(f, 0, SEEK_END);
    long long size = ftello(f);
#endif
    fclose(f);
    return size;
}

// Reads the whole file in large blocks, then writes the same bytes back over
// it: what a merge must at least do.  The content stays as it was.
bool plain_read_and_rewrite(const char *path, std::vector<unsigned char> &buffer)
{
    const size_t BLOCK = 1 << 20;
    FILE *f = fopen(path, "rb+");
    if (f == nullptr)
        return false;
    size_t size = 0;
    for (;;) {
        if (buffer.size() < size + BLOCK)
            buffer.resize(size + BLOCK);
        size_t got = fread(buffer.data() + size, 1, BLOCK, f);
        size += got;
        if (got < BLOCK)
            break;
    }
    rewind(f);
    bool ok = true;
    for (size_t done = 0; done < size && ok; done += BLOCK) {
        size_t part = std::min(BLOCK, size - done);
        ok = fwrite(buffer.data() + done, 1, part, f) == part;
    }
    return fclose(f) == 0 && ok;
}

double best(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

void print_ms(const char *what, const std::vector<double> &times)
{
    printf("  %-28s best %9.2f ms   (runs:", what, 1000 * best(times));
    for (double t : times)
        printf(" %.2f", 1000 * t);
    printf(")\n");
}

bool run_layout(const layout &shape, const std::string &folder)
{
    std::string path = folder + "/" + shape.file_base_name;
    bench_group group;
    build_group(group, shape);
    module_ref *first = &group.refs[0];

    std::vector<double> create_times, merge_times, plain_times;
    for (int round = 0; round < ROUNDS; round++) {
        remove(path.c_str());
        count_something(group);
        auto start = std::chrono::steady_clock::now();
        nvr_error_code result = create_data_file(path.c_str(), first);
        create_times.push_back(seconds_since(start));
        if (result != NVR_ERR_NONE) {
            fprintf(stderr, "create_data_file %s: error %d\n", path.c_str(), (int)result);
            return false;
        }
    }
    // Each merge and each plain pass goes over a file of the same size; the
    // two alternate so that both see the same state of the disk cache.
    std::vector<unsigned char> buffer;
    for (int round = 0; round < ROUNDS; round++) {
        count_something(group);
        auto start = std::chrono::steady_clock::now();
        nvr_error_code result = merge_into_data_file(path.c_str(), first);
        merge_times.push_back(seconds_since(start));
        if (result != NVR_ERR_NONE) {
            fprintf(stderr, "merge_into_data_file %s: error %d\n", path.c_str(), (int)result);
            return false;
        }
        start = std::chrono::steady_clock::now();
        bool ok = plain_read_and_rewrite(path.c_str(), buffer);
        plain_times.push_back(seconds_since(start));
        if (!ok) {
            fprintf(stderr, "plain read and rewrite of %s failed\n", path.c_str());
            return false;
        }
    }

    unsigned long long counters = (unsigned long long)shape.module_count * shape.counters_per_module;
    printf("%s: %u modules x %u counters = %llu counters, file %lld bytes\n", shape.title,
           (unsigned)shape.module_count, (unsigned)shape.counters_per_module, counters,
           file_size(path.c_str()));
    print_ms("create_data_file", create_times);
    print_ms("merge_into_data_file", merge_times);
    print_ms("plain read + rewrite", plain_times);
    printf("  ratio merge / plain          %.2f\n\n", best(merge_times) / best(plain_times));
    remove(path.c_str());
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
    const layout layouts[] = {
        {"few large modules", "bench_large.dat", 4, 2500000},
        {"many small modules", "bench_small.dat", 10000, 100},
    };
    for (const layout &shape : layouts)
        if (!run_layout(shape, folder))
            return 1;
    print_peak_memory();
    return 0;
}
