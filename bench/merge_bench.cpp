// Prints what the flush at a program's exit costs: nvr_host_append over a
// list of modules whose data files exist (existence test, grouping, lock
// files, merge and rewrite included), next to a floor made of the same
// file operations done plainly: per data file, create and remove the lock
// file, open, then read, add the counts and write back in place through a
// 64 KiB buffer.
//
// A program flushes once, at its exit, into memory it has not touched
// before; so every timing is the only flush of a fresh child process,
// which builds the case's modules, counts into every array, times the one
// flush or floor and hands the seconds back through a result file.
//
//   merge_bench [folder [tag ...]]
//
// The data files are written into folder (default: the current directory)
// and removed at the end; the tags (case1, case2, ...) pick the cases to
// run, all of them by default.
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
#  include <direct.h>
#  include <process.h>
#  include <windows.h>
#  include <psapi.h>
#else
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char **environ;
#endif

namespace
{

const int ROUNDS = 5; // each figure is the best of this many children

const size_t CHUNK_SIZE = 64 * 1024; // the floor's buffer

// A record's ten 4-byte fields, before its name and its arrays.
const size_t RECORD_HEADER_SIZE = 40;

// Where a child leaves its figures, in the folder.
const char RESULT_FILE[] = "merge_bench.result";

struct bench_case {
    const char *title;
    const char *tag; // names the case on the command line and its data files
    uint32_t module_count;
    uint32_t counters_per_module; // a_counters; every other count is 0
    uint32_t file_count;          // module i goes to file i % file_count
    bool locking;
};

const bench_case CASES[] = {
    {"case 1: few large modules, one data file", "case1", 4, 2500000, 1, true},
    {"case 2: many small modules, one data file", "case2", 10000, 100, 1, true},
    {"case 3: many modules, a data file each", "case3", 10000, 100, 10000, true},
    {"case 4: 8,000 data files", "case4a", 8000, 100, 8000, false},
    {"case 4: 32,000 data files", "case4b", 32000, 100, 32000, false},
    {"case 5: 100 middle-sized modules, one data file", "case5a", 100, 10000, 1, true},
    {"case 5: 400 middle-sized modules, one data file", "case5b", 400, 10000, 1, true},
};
const int CASE_COUNT = sizeof CASES / sizeof CASES[0];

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

// Data file names are relative: the bench works in its folder, so that no
// path has to go through a command line.
void build_modules(bench_modules &set, const bench_case &shape)
{
    set.files.resize(shape.file_count);
    for (uint32_t f = 0; f < shape.file_count; f++) {
        char name[64];
        snprintf(name, sizeof name, "%s_%05u.dat", shape.tag, (unsigned)f);
        set.files[f].path = name;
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
    // A group holds its modules in the reverse of list order, and a file
    // made by a flush holds its records in group order.
    for (uint32_t i = shape.module_count; i-- > 0;)
        set.files[i % shape.file_count].modules.push_back(&set.modules[i]);
}

// What one run counts; every cell is written, as a running program's are.
uint32_t count_of(size_t counter)
{
    return (uint32_t)(counter % 7);
}

void count_something(bench_modules &set)
{
    for (std::vector<uint32_t> &cells : set.counters)
        for (size_t j = 0; j < cells.size(); j++)
            cells[j] += count_of(j);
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

// Adds the counters of file's modules that lie wholly in the chunk of size
// bytes read at offset pos, and clears them, as a merge does.  *module,
// *counter and *at (the file offset of that counter) say where the adding
// stands and move on.  Returns the bytes of the chunk to write back: a
// counter cut by the chunk's end is left for the next chunk, which starts
// at it.
size_t add_chunk(const bench_file &file, unsigned char *chunk, uint64_t pos, size_t size,
                 size_t *module, uint32_t *counter, uint64_t *at)
{
    uint64_t end = pos + size;
    while (*module < file.modules.size()) {
        if (*at + 4 > end)
            return *at < end ? (size_t)(*at - pos) : size;
        nvr_module *m = file.modules[*module];
        uint32_t count = (uint32_t)std::min<uint64_t>(m->a_count - *counter, (end - *at) / 4);
        unsigned char *cell = chunk + (*at - pos);
        uint32_t *cells = m->a_counters + *counter;
        for (uint32_t j = 0; j < count; j++) {
            uint32_t stored;
            memcpy(&stored, cell + 4 * (size_t)j, 4);
            stored += cells[j];
            memcpy(cell + 4 * (size_t)j, &stored, 4);
        }
        memset(cells, 0, 4 * (size_t)count);
        *counter += count;
        *at += 4 * (uint64_t)count;
        if (*counter == m->a_count) {
            (*module)++;
            *counter = 0;
            if (*module < file.modules.size())
                *at += RECORD_HEADER_SIZE + strlen(file.modules[*module]->module_name);
        }
    }
    return size;
}

// What a flush of one data file must at least do, with plain calls.
bool plain_flush(const bench_file &file, bool locking, unsigned char *chunk)
{
    std::string lock_name = file.path + ".lock";
    if (locking && platform_create_exclusive(lock_name.c_str()) != 0)
        return false;
    FILE *f = fopen(file.path.c_str(), "rb+");
    bool ok = f != nullptr;
    // The chunk is the buffer; the stream's own would only copy it again.
    if (ok)
        setvbuf(f, nullptr, _IONBF, 0);
    size_t module = 0;
    uint32_t counter = 0;
    uint64_t at = FILE_HEADER_SIZE + RECORD_HEADER_SIZE + strlen(file.modules[0]->module_name);
    uint64_t pos = 0;
    while (ok) {
        size_t got = fread(chunk, 1, CHUNK_SIZE, f);
        if (got == 0) {
            ok = ferror(f) == 0;
            break;
        }
        size_t keep = add_chunk(file, chunk, pos, got, &module, &counter, &at);
        // Nothing to keep only when the file ends inside a counter.  The
        // seek after the write lets the stream read again.
        ok = keep > 0 && platform_seek_to(f, pos) == 0 && fwrite(chunk, 1, keep, f) == keep &&
             platform_seek_to(f, pos + keep) == 0;
        pos += keep;
    }
    if (module < file.modules.size())
        ok = false; // the file ended before the records did
    if (f != nullptr && fclose(f) != 0)
        ok = false;
    if (locking && platform_remove_file(lock_name.c_str()) != 0)
        ok = false;
    return ok;
}

double peak_memory_mib()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return counters.PeakWorkingSetSize / 1048576.0;
    return 0;
#else
    // Not getrusage: Linux carries ru_maxrss over an exec, and a spawned
    // child would report the parent's peak.
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "VmHWM: %lf", &kib) == 1)
            break;
    if (status != nullptr)
        fclose(status);
    return kib / 1024;
#endif
}

// The child: one flush or one floor of the case, timed, into RESULT_FILE.
int run_child(const bench_case &shape, bool floor)
{
    bench_modules set;
    build_modules(set, shape);
    set_locking(shape.locking);
    count_something(set);
    std::vector<unsigned char> chunk(CHUNK_SIZE);

    auto start = std::chrono::steady_clock::now();
    if (floor) {
        for (const bench_file &file : set.files)
            if (!plain_flush(file, shape.locking, chunk.data())) {
                fprintf(stderr, "%s: plain flush of %s failed\n", shape.tag, file.path.c_str());
                return 1;
            }
    } else {
        int code = nvr_host_append(&set.modules[0]);
        if (code != 0) {
            fprintf(stderr, "%s: flush: error %d\n", shape.tag, code);
            return 1;
        }
    }
    double seconds = seconds_since(start);

    FILE *result = fopen(RESULT_FILE, "w");
    if (result == nullptr || fprintf(result, "%.9f %.1f\n", seconds, peak_memory_mib()) < 0 ||
        fclose(result) != 0) {
        fprintf(stderr, "%s: cannot write %s\n", shape.tag, RESULT_FILE);
        return 1;
    }
    return 0;
}

// Runs this program again as the child for one flush or floor of the case.
bool spawn_child(const bench_case &shape, bool floor, double *seconds, double *peak_mib)
{
    remove(RESULT_FILE);
    const char *args[] = {"merge_bench", "--child", floor ? "floor" : "flush", shape.tag,
                          nullptr};
#ifdef _WIN32
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return false;
    if (_spawnv(_P_WAIT, self, args) != 0)
        return false;
#else
    pid_t pid;
    int status;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, (char *const *)args, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
#endif
    FILE *result = fopen(RESULT_FILE, "r");
    bool ok = result != nullptr && fscanf(result, "%lf %lf", seconds, peak_mib) == 2;
    if (result != nullptr)
        fclose(result);
    remove(RESULT_FILE);
    return ok;
}

uint32_t u32_at(const std::vector<unsigned char> &bytes, size_t offset)
{
    uint32_t value;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Whether the file holds its modules' records in the order the floor
// assumes, each counter equal to what runs times count_of gives.
bool check_file(const bench_file &file, uint32_t runs)
{
    std::vector<unsigned char> bytes;
    FILE *f = fopen(file.path.c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char block[CHUNK_SIZE];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    fclose(f);

    size_t offset = FILE_HEADER_SIZE;
    if (bytes.size() < offset || memcmp(bytes.data(), DATA_FILE_STAMP, STAMP_LENGTH) != 0 ||
        u32_at(bytes, 44) != file.modules.size())
        return false;
    for (const nvr_module *m : file.modules) {
        size_t name_length = strlen(m->module_name);
        if (bytes.size() < offset + RECORD_HEADER_SIZE + name_length + 4 * (size_t)m->a_count ||
            u32_at(bytes, offset) != FIRST_MAGIC || u32_at(bytes, offset + 4) != name_length ||
            u32_at(bytes, offset + 20) != m->a_count ||
            memcmp(bytes.data() + offset + RECORD_HEADER_SIZE, m->module_name, name_length) != 0)
            return false;
        offset += RECORD_HEADER_SIZE + name_length;
        for (uint32_t j = 0; j < m->a_count; j++, offset += 4)
            if (u32_at(bytes, offset) != runs * count_of(j))
                return false;
    }
    return bytes.size() == offset + END_MARKER_LENGTH &&
           memcmp(bytes.data() + offset, END_MARKER, END_MARKER_LENGTH) == 0;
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

bool run_case(const bench_case &shape, case_figures *figures)
{
    // The parent writes the data files with a flush of zeros; the children
    // then find them in place.
    bench_modules set;
    build_modules(set, shape);
    set_locking(shape.locking);
    for (const bench_file &file : set.files)
        remove(file.path.c_str());
    int code = nvr_host_append(&set.modules[0]);
    if (code != 0) {
        fprintf(stderr, "%s: first flush: error %d\n", shape.tag, code);
        return false;
    }

    // Flushes and floors alternate, so that both see the same state of the
    // disk cache and files of the same sizes.
    std::vector<double> flush_times, floor_times;
    double flush_peak = 0, floor_peak = 0;
    for (int round = 0; round < ROUNDS; round++) {
        double seconds, peak;
        if (!spawn_child(shape, false, &seconds, &peak)) {
            fprintf(stderr, "%s: flush child failed\n", shape.tag);
            return false;
        }
        flush_times.push_back(seconds);
        flush_peak = std::max(flush_peak, peak);
        if (!spawn_child(shape, true, &seconds, &peak)) {
            fprintf(stderr, "%s: floor child failed\n", shape.tag);
            return false;
        }
        floor_times.push_back(seconds);
        floor_peak = std::max(floor_peak, peak);
    }
    for (const bench_file &file : set.files) {
        if (!check_file(file, 2 * ROUNDS)) {
            fprintf(stderr, "%s: %s does not hold the counts of the runs\n", shape.tag,
                    file.path.c_str());
            return false;
        }
        remove(file.path.c_str());
    }

    printf("%s\n", shape.title);
    printf("%u modules x %u counters, %u data file%s, locking %s\n", (unsigned)shape.module_count,
           (unsigned)shape.counters_per_module, (unsigned)shape.file_count,
           shape.file_count == 1 ? "" : "s", shape.locking ? "on" : "off");
    print_ms("flush (nvr_host_append)", flush_times);
    print_ms("floor (plain file calls)", floor_times);
    figures->flush = best(flush_times);
    figures->floor = best(floor_times);
    printf("  ratio flush / floor        %.2f\n", figures->flush / figures->floor);
    printf("  peak memory of a child     flush %.1f MiB, floor %.1f MiB\n\n", flush_peak,
           floor_peak);
    return true;
}

int find_case(const char *tag)
{
    for (int i = 0; i < CASE_COUNT; i++)
        if (strcmp(CASES[i].tag, tag) == 0)
            return i;
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--child") == 0) {
        int i = find_case(argv[3]);
        return i < 0 ? 1 : run_child(CASES[i], strcmp(argv[2], "floor") == 0);
    }

    bool selected[CASE_COUNT];
    for (int i = 0; i < CASE_COUNT; i++)
        selected[i] = argc <= 2;
    for (int a = 2; a < argc; a++) {
        int i = find_case(argv[a]);
        if (i < 0) {
            fprintf(stderr, "unknown case %s; the cases are", argv[a]);
            for (const bench_case &shape : CASES)
                fprintf(stderr, " %s", shape.tag);
            fprintf(stderr, "\n");
            return 1;
        }
        selected[i] = true;
    }
    const char *folder = argc > 1 ? argv[1] : ".";
#ifdef _WIN32
    int moved = _chdir(folder);
#else
    int moved = chdir(folder);
#endif
    if (moved != 0) {
        fprintf(stderr, "cannot work in %s\n", folder);
        return 1;
    }

    case_figures figures[CASE_COUNT];
    for (int i = 0; i < CASE_COUNT; i++)
        if (selected[i] && !run_case(CASES[i], &figures[i]))
            return 1;
    int small = find_case("case4a"), large = find_case("case4b");
    if (selected[small] && selected[large])
        printf("case 4: 32,000 / 8,000 data files: flush %.2f times, floor %.2f times\n",
               figures[large].flush / figures[small].flush,
               figures[large].floor / figures[small].floor);
    return 0;
}
