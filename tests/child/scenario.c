/* An instrumented program for the process tests.  argv[1] names what it
 * does; the tests check its exit status, its output and the files it
 * leaves.  Plain C, linked with the library as a user's program is. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <pthread.h>
#  include <sys/resource.h>
#endif

#include "nvrmsnt64n.h"

static uint32_t cells[7][4];

/* A record in static data: a_count 2, condition_count 1, sum_max_count 1. */
static nvr_module static_module(const char *module_name, const char *data_file_name)
{
    nvr_module m;
    memset(&m, 0, sizeof m);
    m.module_name = module_name;
    m.data_file_name = data_file_name;
    m.stamp = 7;
    m.a_count = 2;
    m.condition_count = 1;
    m.sum_max_count = 1;
    m.a_counters = cells[0];
    m.b_counters = cells[1];
    m.true_counters = cells[2];
    m.false_counters = cells[3];
    m.e_counters = cells[4];
    m.sum_values = cells[5];
    m.max_values = (int32_t *)cells[6];
    return m;
}

static nvr_module record;

/* Leaves message arguments of a known error behind: a direct flush of a
 * record named earlier.c whose stamp is 0 (error 15, no file touched). */
static void store_an_error(void)
{
    nvr_module earlier = static_module("earlier.c", "earlier.dat");
    earlier.stamp = 0;
    nvr_host_append(&earlier);
}

/* 1 when the argument names this defect. */
static int is(const char *field, const char *name) { return strcmp(field, name) == 0; }

/* register-bad FIELD [stored-first]: a record with one defect, after some
 * output (and after another error's arguments were stored). */
static int register_bad(int argc, char **argv)
{
    const char *field = argv[2];
    record = static_module("bad.c", "bad.dat");
    if (argc > 3)
        store_an_error();
    printf("output before the error\n");
    if (is(field, "null-record"))
        return nvr_register_module(NULL);
    if (is(field, "module-name"))
        record.module_name = "";
    else if (is(field, "null-module-name"))
        record.module_name = NULL;
    else if (is(field, "data-file-name"))
        record.data_file_name = "";
    else if (is(field, "null-data-file-name"))
        record.data_file_name = NULL;
    else if (is(field, "stamp"))
        record.stamp = 0;
    else if (is(field, "a-count"))
        record.a_count = 0;
    else if (is(field, "a-counters"))
        record.a_counters = NULL;
    else if (is(field, "b-counters"))
        record.b_counters = NULL;
    else if (is(field, "true-counters"))
        record.true_counters = NULL;
    else if (is(field, "false-counters"))
        record.false_counters = NULL;
    else if (is(field, "e-counters"))
        record.e_counters = NULL;
    else if (is(field, "sum-values"))
        record.sum_values = NULL;
    else if (is(field, "max-values"))
        record.max_values = NULL;
    nvr_register_module(&record);
    printf("not reached\n");
    return 0;
}

/* register2-bad FIELD [stored-first]: a null FIELD-out is that
 * out-parameter; the counts of b to sum/max are 0, which does not excuse a
 * null out-parameter. */
static int register2_bad(int argc, char **argv)
{
    const char *field = argv[2];
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    uint32_t **a_out = &a, **b_out = &b, **t_out = &t, **f_out = &f, **e_out = &e, **s_out = &s;
    int32_t **max_out = &mx;
    const char *module_name = "two.c", *data_file_name = "two.dat";
    if (argc > 3)
        store_an_error();
    printf("output before the error\n");
    if (is(field, "module-name"))
        module_name = "";
    else if (is(field, "null-module-name"))
        module_name = NULL;
    else if (is(field, "data-file-name"))
        data_file_name = "";
    else if (is(field, "null-data-file-name"))
        data_file_name = NULL;
    else if (is(field, "a-out"))
        a_out = NULL;
    else if (is(field, "b-out"))
        b_out = NULL;
    else if (is(field, "true-out"))
        t_out = NULL;
    else if (is(field, "false-out"))
        f_out = NULL;
    else if (is(field, "e-out"))
        e_out = NULL;
    else if (is(field, "sum-out"))
        s_out = NULL;
    else if (is(field, "max-out"))
        max_out = NULL;
    nvr_register_module2(module_name, data_file_name, 1, 1, 0, 0, 0, 0, a_out, b_out, t_out, f_out,
                         e_out, s_out, max_out);
    printf("not reached\n");
    return 0;
}

/* register2-arrays DATA_FILE: counts a distinct value into every cell of
 * the seven arrays that nvr_register_module2 hands back; the flush at exit
 * writes them.  a 2, b 3, condition 2, e 1, sum/max 2 cells. */
static int register2_arrays(char **argv)
{
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    nvr_register_module2("r2.c", argv[2], 7, 2, 3, 2, 1, 2, &a, &b, &t, &f, &e, &s, &mx);
    uint32_t value = 1;
    uint32_t *arrays[6] = {a, b, t, f, e, s};
    const uint32_t sizes[6] = {2, 3, 2, 2, 1, 2};
    for (int i = 0; i < 6; i++)
        for (uint32_t cell = 0; cell < sizes[i]; cell++)
            arrays[i][cell] = value++;
    mx[0] = (int32_t)value++;
    mx[1] = (int32_t)value;
    return 0;
}

#ifndef _WIN32
/* The process's virtual size in bytes, from /proc/self/status; 0 if unknown. */
static unsigned long long virtual_size(void)
{
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long kib = 0;
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmSize: %llu kB", &kib) == 1)
            break;
    if (status != NULL)
        fclose(status);
    return kib * 1024;
}

/* register2-no-memory: with the address space capped a little above what
 * the process uses, a_counters of 0x40000001 cells (4 GiB and 4 bytes, a
 * size that a 32-bit product would wrap to 4 bytes) cannot be had. */
static int register2_no_memory(void)
{
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t)(virtual_size() + 256ull * 1024 * 1024);
    if (virtual_size() == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        return 98;
    printf("output before the error\n");
    nvr_register_module2("big.c", "big.dat", 7, 0x40000001u, 0, 0, 0, 0, &a, &b, &t, &f, &e, &s,
                         &mx);
    printf("not reached\n");
    return 0;
}
#endif

/* Registers one module counting into DATA_FILE and counts n into it. */
static uint32_t *register_counting(const char *module_name, const char *data_file_name)
{
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    nvr_register_module2(module_name, data_file_name, 7, 1, 0, 0, 0, 0, &a, &b, &t, &f, &e, &s,
                         &mx);
    return a;
}

static void count(uint32_t *counter, unsigned long n)
{
    for (unsigned long i = 0; i < n; i++)
        nvr_inc(counter);
}

/* count DATA_FILE MODULE N [LOG_FILE]: counts N and ends; the flush at exit
 * writes.  With LOG_FILE, a line is left in that file's stream, unflushed
 * and unclosed, for the normal exit to write out. */
static int count_and_end(int argc, char **argv)
{
    if (argc > 5) {
        FILE *log = fopen(argv[5], "w");
        if (log == NULL)
            return 97;
        fputs("logged\n", log);
    }
    count(register_counting(argv[3], argv[2]), strtoul(argv[4], NULL, 10));
    printf("counted\n");
    return 0;
}

#ifdef _WIN32
static DWORD WINAPI idle_thread(LPVOID unused)
{
    (void)unused;
    return 0;
}

static void start_and_join_a_thread(void)
{
    HANDLE thread = CreateThread(NULL, 0, idle_thread, NULL, 0, NULL);
    if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
#else
static void *idle_thread(void *unused) { return unused; }

static void start_and_join_a_thread(void)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, idle_thread, NULL) == 0)
        pthread_join(thread, NULL);
}
#endif

/* thread DATA_FILE: counts 3, starts and joins a thread (which attaches to
 * and detaches from the library), then tells whether the data file exists
 * yet.  The flush at exit writes the counts. */
static int thread_and_end(char **argv)
{
    count(register_counting("th.c", argv[2]), 3);
    start_and_join_a_thread();
    FILE *data_file = fopen(argv[2], "rb");
    printf("data file after the thread: %s\n", data_file != NULL ? "present" : "absent");
    if (data_file != NULL)
        fclose(data_file);
    return 0;
}

/* flush DATA_FILE MODULE N ROUNDS: counts N and flushes, ROUNDS times. */
static int flush_rounds(char **argv)
{
    uint32_t *counter = register_counting(argv[3], argv[2]);
    unsigned long n = strtoul(argv[4], NULL, 10), rounds = strtoul(argv[5], NULL, 10);
    for (unsigned long r = 0; r < rounds; r++) {
        count(counter, n);
        nvr_append_all();
    }
    return 0;
}

/* quit DATA_FILE: counts, then quits without writing. */
static int quit(char **argv)
{
    count(register_counting("q.c", argv[2]), 3);
    printf("quitting\n");
    nvr_quit();
    printf("not reached\n");
    return 1;
}

/* testcase DATA_FILE NAME...: counts 1 under each test-case name in turn,
 * then 1 more that the flush at exit writes. */
static int testcases(int argc, char **argv)
{
    uint32_t *counter = register_counting("t.c", argv[2]);
    for (int i = 3; i < argc; i++) {
        nvr_inc(counter);
        nvr_set_testcase(argv[i]);
        printf("took %s\n", argv[i]);
    }
    nvr_inc(counter);
    return 0;
}

/* host-append DATA_FILE: a direct flush of a list of the program's own;
 * prints the code and its message. */
static int host_append(char **argv)
{
    record = static_module("h.c", argv[2]);
    record.a_counters[0] = 4;
    int code = nvr_host_append(&record);
    printf("code %d: %s", code, nvr_error_make_message(code));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    const char *what = argv[1];
    if (strcmp(what, "register-bad") == 0 && (argc == 3 || argc == 4))
        return register_bad(argc, argv);
    if (strcmp(what, "register2-bad") == 0 && (argc == 3 || argc == 4))
        return register2_bad(argc, argv);
    if (strcmp(what, "register2-arrays") == 0 && argc == 3)
        return register2_arrays(argv);
#ifndef _WIN32
    if (strcmp(what, "register2-no-memory") == 0 && argc == 2)
        return register2_no_memory();
#endif
    if (strcmp(what, "count") == 0 && (argc == 5 || argc == 6))
        return count_and_end(argc, argv);
    if (strcmp(what, "thread") == 0 && argc == 3)
        return thread_and_end(argv);
    if (strcmp(what, "flush") == 0 && argc == 6)
        return flush_rounds(argv);
    if (strcmp(what, "quit") == 0 && argc == 3)
        return quit(argv);
    if (strcmp(what, "testcase") == 0 && argc >= 3)
        return testcases(argc, argv);
    if (strcmp(what, "host-append") == 0 && argc == 3)
        return host_append(argv);
    fprintf(stderr, "scenario: unknown arguments\n");
    return 99;
}
