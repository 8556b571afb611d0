/*
 * Makes and extends zero-terminated heap texts that the caller must free.
 */
#include "datafile/heap_strings.h"

#include <stdlib.h>
#include <string.h>

char *nvr_strdup(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != nullptr)
        memcpy(copy, text, size);
    return copy;
}

char *append_string(char *str, const char *text)
{
    size_t old_length = strlen(str);
    size_t added_size = strlen(text) + 1;
    // realloc may move the text, so after success only the new pointer is valid.
    char *grown = (char *)realloc(str, old_length + added_size);
    if (grown != nullptr)
        memcpy(grown + old_length, text, added_size);
    return grown;
}
