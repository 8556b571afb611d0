/*
 * Implements the loader's calls with LoadLibraryA, GetProcAddress and FreeLibrary, carrying the
 * HMODULE as void *.
 */
#include "loader.h"

#include <windows.h>

void *load_library(void) { return (void *)LoadLibraryA("nvrmsnt64n.dll"); }

void *find_symbol(void *library, const char *name)
{
    return (void *)GetProcAddress((HMODULE)library, name);
}

void unload_library(void *library) { FreeLibrary((HMODULE)library); }
