// Comparison of file and module names: the letters a to z match their
// capitals and the backslash matches the slash; nothing else is folded.
#ifndef NVR_DATAFILE_PATH_COMPARE_H
#define NVR_DATAFILE_PATH_COMPARE_H

#include <stdint.h>

// 1, -1 or 0, as a text comparison of the normalised bytes taken as signed.
int compare_paths(const char *a, const char *b);

// 1 when compare_paths gives 0, else 0.
int same_path(const char *a, const char *b);

// A hash of the normalised bytes: names that are the same_path hash alike.
uint32_t path_hash(const char *name);

#endif
