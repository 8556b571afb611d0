#include "datafile/path_compare.h"

#include <stddef.h>

// The byte that each byte stands for in a comparison, looked up: names are
// hashed and compared for every module and every stored record of a flush.
struct folded_bytes {
    unsigned char of[256];
};

static constexpr folded_bytes make_folded_bytes()
{
    folded_bytes table = {};
    for (int byte = 0; byte < 256; byte++)
        table.of[byte] = (unsigned char)byte;
    for (int byte = 'a'; byte <= 'z'; byte++)
        table.of[byte] = (unsigned char)(byte - 0x20);
    table.of['\\'] = '/';
    return table;
}

static constexpr folded_bytes FOLDED = make_folded_bytes();

// Normalised as a signed byte: 0x80..0xFF sort below NUL and ASCII.
static signed char normalised(char byte) { return (signed char)FOLDED.of[(unsigned char)byte]; }

// Bytes that are equal need no folding; only NUL folds to NUL, so two bytes
// that fold alike but differ are both inside their names.
int compare_paths(const char *a, const char *b)
{
    for (size_t i = 0;; i++) {
        if (a[i] == b[i]) {
            if (a[i] == '\0')
                return 0;
            continue;
        }
        int d = normalised(a[i]) - normalised(b[i]);
        if (d != 0)
            return d > 0 ? 1 : -1;
    }
}

int same_path(const char *a, const char *b) { return compare_paths(a, b) == 0 ? 1 : 0; }

uint32_t path_hash(const char *name)
{
    uint32_t hash = 2166136261u; // FNV-1a
    for (; *name != '\0'; name++)
        hash = (hash ^ FOLDED.of[(unsigned char)*name]) * 16777619u;
    return hash;
}
