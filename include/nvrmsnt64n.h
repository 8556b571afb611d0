/*
 * nvrmsnt64n: run-time library of the Nivra code-coverage tool.
 *
 * Instrumented modules register one nvr_module control record each, count
 * through its arrays (directly or with the probes below), and the library
 * merges the counts into coverage data files: at process detach, on
 * nvr_append_all / nvr_host_append, and when nvr_set_testcase switches the
 * test case.
 *
 * Plain C; includable from C and C++.  The record layout is binary
 * interface: instrumented code compiled elsewhere fills the same bytes.
 */
#ifndef NVRMSNT64N_H
#define NVRMSNT64N_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(NVR_BUILDING_LIBRARY)
#    define NVR_API
#    define NVR_DATA extern
#  else
#    define NVR_API __declspec(dllimport)
#    define NVR_DATA extern __declspec(dllimport)
#  endif
#else
#  define NVR_API __attribute__((visibility("default")))
#  define NVR_DATA extern __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The module control record. Offsets are fixed: see the checks below. */
typedef struct nvr_module {
    const char *module_name;    /* key of the module in its data file */
    const char *data_file_name; /* file that receives the counts */
    uint32_t stamp;             /* instrumentation stamp, never 0 */
    uint32_t reset_count;       /* times the stored counts were replaced */
    uint32_t merge_count;       /* merges since first written or replaced */
    uint32_t a_count;           /* never 0 */
    uint32_t b_count;
    uint32_t condition_count;   /* true_counters and false_counters */
    uint32_t e_count;
    uint32_t sum_max_count;     /* sum_values and max_values */
    uint32_t *a_counters;
    uint32_t *b_counters;
    uint32_t *true_counters;
    uint32_t *false_counters;
    uint32_t *e_counters;
    uint32_t *sum_values;       /* merged by addition modulo 2^32 */
    int32_t *max_values;        /* merged by keeping the signed larger */
    struct nvr_module *next;    /* written by registration */
} nvr_module;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  ifdef __cplusplus
#    define NVR_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#    define NVR_ALIGNOF(type) alignof(type)
#  else
#    define NVR_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#    define NVR_ALIGNOF(type) _Alignof(type)
#  endif
NVR_LAYOUT_CHECK(sizeof(nvr_module) == 112, "nvr_module is 112 bytes");
NVR_LAYOUT_CHECK(NVR_ALIGNOF(nvr_module) == 8, "nvr_module has 8-byte alignment");
NVR_LAYOUT_CHECK(offsetof(nvr_module, module_name) == 0, "module_name at 0");
NVR_LAYOUT_CHECK(offsetof(nvr_module, data_file_name) == 8, "data_file_name at 8");
NVR_LAYOUT_CHECK(offsetof(nvr_module, stamp) == 16, "stamp at 16");
NVR_LAYOUT_CHECK(offsetof(nvr_module, reset_count) == 20, "reset_count at 20");
NVR_LAYOUT_CHECK(offsetof(nvr_module, merge_count) == 24, "merge_count at 24");
NVR_LAYOUT_CHECK(offsetof(nvr_module, a_count) == 28, "a_count at 28");
NVR_LAYOUT_CHECK(offsetof(nvr_module, b_count) == 32, "b_count at 32");
NVR_LAYOUT_CHECK(offsetof(nvr_module, condition_count) == 36, "condition_count at 36");
NVR_LAYOUT_CHECK(offsetof(nvr_module, e_count) == 40, "e_count at 40");
NVR_LAYOUT_CHECK(offsetof(nvr_module, sum_max_count) == 44, "sum_max_count at 44");
NVR_LAYOUT_CHECK(offsetof(nvr_module, a_counters) == 48, "a_counters at 48");
NVR_LAYOUT_CHECK(offsetof(nvr_module, b_counters) == 56, "b_counters at 56");
NVR_LAYOUT_CHECK(offsetof(nvr_module, true_counters) == 64, "true_counters at 64");
NVR_LAYOUT_CHECK(offsetof(nvr_module, false_counters) == 72, "false_counters at 72");
NVR_LAYOUT_CHECK(offsetof(nvr_module, e_counters) == 80, "e_counters at 80");
NVR_LAYOUT_CHECK(offsetof(nvr_module, sum_values) == 88, "sum_values at 88");
NVR_LAYOUT_CHECK(offsetof(nvr_module, max_values) == 96, "max_values at 96");
NVR_LAYOUT_CHECK(offsetof(nvr_module, next) == 104, "next at 104");
#  undef NVR_LAYOUT_CHECK
#  undef NVR_ALIGNOF
#endif

/* Registration. Both return 1; a refused record ends the process (status 1). */
NVR_API int nvr_register_module(nvr_module *module);
NVR_API int nvr_register_module2(const char *module_name, const char *data_file_name,
                                 uint32_t stamp, uint32_t a_count, uint32_t b_count,
                                 uint32_t condition_count, uint32_t e_count,
                                 uint32_t sum_max_count,
                                 uint32_t **a_counters, uint32_t **b_counters,
                                 uint32_t **true_counters, uint32_t **false_counters,
                                 uint32_t **e_counters, uint32_t **sum_values,
                                 int32_t **max_values);

/* Sets every counter of every registered module to 0. */
NVR_API void nvr_init(void);

/* Counter probes. */
NVR_API uint32_t nvr_inc(uint32_t *counter);  /* saturates at 0xFFFFFFFF */
NVR_API void nvr_dec(uint32_t *counter);      /* wraps */
NVR_API int32_t nvr_condition(uint32_t *true_counters, uint32_t *false_counters,
                              uint32_t index, int32_t truth);

/* Flush of every registered module; a failure ends the process (status 2). */
NVR_API void nvr_append_all(void);

/* Ends the process with status 0 without writing the pending counts. */
NVR_API void nvr_quit(void);

/* "Nivra run-time error N: ...\n" for a code nvr_host_append returned.
 * The text lives in one static buffer, replaced by the next call. */
NVR_API const char *nvr_error_make_message(int code);

/* Flush of a caller's list of records linked through next: 0 or an error
 * code, never reported and never fatal. */
NVR_API int nvr_host_append(nvr_module *first);

/* Does nothing; returns 0. */
NVR_API int nvr_host_init(void);

/* Flushes, then makes name (at most 32 bytes; "" for none) the test case
 * whose name goes into every data file name.  A null name is taken as "". */
NVR_API void nvr_set_testcase(const char *name);

/* Storage for instrumented code; the library only sets initial values. */
NVR_DATA uint64_t nvr_curf_start;
NVR_DATA uint64_t nvr_curf_elapsed;
NVR_DATA uint32_t *nvr_curf_tp;    /* starts at bytes 4..7 of nvr_curf_start */
NVR_DATA uint32_t *nvr_curf_maxtp; /* starts at bytes 4..7 of nvr_curf_elapsed */

/* Error codes. */
enum {
    NVR_ERR_NONE = 0,
    NVR_ERR_NUMBER_FORMAT = 1,
    NVR_ERR_BAD_STAMP = 2,
    NVR_ERR_CLOSE = 4,
    NVR_ERR_CREATE = 5,
    NVR_ERR_OPEN = 8,
    NVR_ERR_NO_MEMORY = 9,
    NVR_ERR_READ = 10,
    NVR_ERR_WRITE = 11,
    NVR_ERR_LOCK_CREATE = 12,
    NVR_ERR_LOCK_REMOVE = 13,
    NVR_ERR_BAD_ENV_VALUE = 14,
    NVR_ERR_BAD_CONTROL_DATA = 15,
    NVR_ERR_BAD_DATA_FILE = 16,
    NVR_ERR_TESTCASE_NAME = 17
};

#ifdef __cplusplus
}
#endif

#endif /* NVRMSNT64N_H */
