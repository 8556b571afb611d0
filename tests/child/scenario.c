/* An instrumented program for the process tests.  argv[1] names what it
 * does; the tests check its exit status, its output and the files it
 * leaves.  Plain C, linked with the library as a user's program is. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* register-bad FIELD: a record with one defect, after some output. */
static int register_bad(const char *field)
{
    record = static_module("bad.c", "bad.dat");
    printf("output before the error\n");
    if (strcmp(field, "null-record") == 0)
        return nvr_register_module(NULL);
    if (strcmp(field, "stamp") == 0)
        record.stamp = 0;
    else if (strcmp(field, "a-count") == 0)
        record.a_count = 0;
    else if (strcmp(field, "module-name") == 0)
        record.module_name = "";
    else if (strcmp(field, "null-module-name") == 0)
        record.module_name = NULL;
    else if (strcmp(field, "data-file-name") == 0)
        record.data_file_name = "";
    else if (strcmp(field, "b-counters") == 0)
        record.b_counters = NULL;
    else if (strcmp(field, "max-values") == 0)
        record.max_values = NULL;
    nvr_register_module(&record);
    printf("not reached\n");
    return 0;
}

/* register2-bad FIELD */
static int register2_bad(const char *field)
{
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    const char *module_name = "two.c", *data_file_name = "two.dat";
    printf("output before the error\n");
    if (strcmp(field, "null-out") == 0) {
        nvr_register_module2(module_name, data_file_name, 1, 1, 0, 0, 0, 0, &a, &b, &t, &f, &e,
                             NULL, &mx);
    } else {
        if (strcmp(field, "data-file-name") == 0)
            data_file_name = "";
        else if (strcmp(field, "null-module-name") == 0)
            module_name = NULL;
        nvr_register_module2(module_name, data_file_name, 1, 1, 0, 0, 0, 0, &a, &b, &t, &f, &e,
                             &s, &mx);
    }
    printf("not reached\n");
    return 0;
}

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

/* count DATA_FILE MODULE N: counts N and ends; the flush at exit writes. */
static int count_and_end(char **argv)
{
    count(register_counting(argv[3], argv[2]), strtoul(argv[4], NULL, 10));
    printf("counted\n");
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
    if (strcmp(what, "register-bad") == 0 && argc == 3)
        return register_bad(argv[2]);
    if (strcmp(what, "register2-bad") == 0 && argc == 3)
        return register2_bad(argv[2]);
    if (strcmp(what, "count") == 0 && argc == 5)
        return count_and_end(argv);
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
