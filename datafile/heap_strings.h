// Heap copies of texts.  A null result means that no memory was left.
#ifndef NVR_DATAFILE_HEAP_STRINGS_H
#define NVR_DATAFILE_HEAP_STRINGS_H

char *nvr_strdup(const char *text);

// Grows the heap text str by text.  On null, str is still the caller's.
char *append_string(char *str, const char *text);

#endif
