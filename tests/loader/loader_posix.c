/*
 * Implements the loader's calls with dlopen, dlsym and dlclose; RTLD_NOW resolves symbols at load.
 */
#include "loader.h"

#include <dlfcn.h>

void *load_library(void) { return dlopen("./libnvrmsnt64n.so", RTLD_NOW); }
void *find_symbol(void *library, const char *name) { return dlsym(library, name); }
void unload_library(void *library) { dlclose(library); }
