/*
 * Ordering, equality and hashing all go through one folding function, so names that compare equal
 * also hash alike; a folding change must stay there.
 */
#include "datafile/path_compare.h"

#include <stddef.h>

// Normalised as a signed byte: 0x80..0xFF sort below NUL and ASCII.
static signed char normalised(char byte)
{
    if (byte == '\\')
        return '/';
    if (byte >= 'a' && byte <= 'z')
        return (signed char)(byte - 0x20);
    return (signed char)byte;
}

int compare_paths(const char *a, const char *b)
{
    size_t i = 0;
    while (a[i] != '\0' && b[i] != '\0' && normalised(a[i]) == normalised(b[i]))
        i++;
    // "a" against "A/" matches once, then NUL minus '/' is -47, giving -1.
    int d = normalised(a[i]) - normalised(b[i]);
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

int same_path(const char *a, const char *b) { return compare_paths(a, b) == 0 ? 1 : 0; }

uint32_t path_hash(const char *name)
{
    uint32_t hash = 2166136261u; // FNV-1a
    for (; *name != '\0'; name++)
        hash = (hash ^ (uint8_t)normalised(*name)) * 16777619u;
    return hash;
}
