/* Loads the library at run time, registers a module through the looked-up
 * export, counts, and unloads the library again before it ends:
 *   loader DATA_FILE N
 * The counts must reach DATA_FILE when the library is unloaded. */
#include <stdio.h>
#include <stdlib.h>

#include "loader.h"

typedef int register2_fn(const char *, const char *, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t, uint32_t **, uint32_t **, uint32_t **,
                         uint32_t **, uint32_t **, uint32_t **, int32_t **);

int main(int argc, char **argv)
{
    if (argc != 3)
        return 99;
    void *library = load_library();
    if (library == NULL) {
        fprintf(stderr, "loader: cannot load the library\n");
        return 98;
    }
    register2_fn *register2 = (register2_fn *)find_symbol(library, "nvr_register_module2");
    if (register2 == NULL)
        return 97;
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    register2("l.c", argv[1], 7, 1, 0, 0, 0, 0, &a, &b, &t, &f, &e, &s, &mx);
    a[0] = (uint32_t)strtoul(argv[2], NULL, 10);
    unload_library(library);
    printf("unloaded\n");
    return 0;
}
