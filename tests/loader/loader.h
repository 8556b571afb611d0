/*
 * Run-time library loading behind three calls, implemented separately for each platform.
 */
#ifndef NVR_TESTS_LOADER_H
#define NVR_TESTS_LOADER_H

#include <stdint.h>

void *load_library(void);
void *find_symbol(void *library, const char *name);
void unload_library(void *library);

#endif
