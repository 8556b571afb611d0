/* An instrumented program as the coverage tool's compiler would leave it:
 * two modules, one built in the program's own static data, one built by the
 * library, counting through the probes and through direct writes.  The
 * counts reach example.dat (or NVR_DATA_PATH) when the program ends. */
#include <stdio.h>

#include "nvrmsnt64n.h"

/* Module one: the record and its arrays live in the program. */
static uint32_t one_a[4], one_b[1], one_true[2], one_false[2], one_e[1], one_sum[1];
static int32_t one_max[1];
static nvr_module module_one = {
    "src/one.c", "example.dat", 0x5eed0001u, 0, 0,
    4, 0, 2, 0, 1,
    one_a, one_b, one_true, one_false, one_e, one_sum, one_max, NULL,
};

static int is_even(int n) { return n % 2 == 0; }

int main(void)
{
    uint32_t *two_a, *two_b, *two_true, *two_false, *two_e, *two_sum;
    int32_t *two_max;

    nvr_register_module(&module_one);
    nvr_register_module2("src/two.c", "example.dat", 0x5eed0002u, 3, 0, 0, 0, 0, &two_a,
                         &two_b, &two_true, &two_false, &two_e, &two_sum, &two_max);

    nvr_inc(&one_a[0]); /* entry of main */
    for (int n = 0; n < 10; n++) {
        nvr_inc(&one_a[1]);
        if (nvr_condition(one_true, one_false, 0, is_even(n)))
            two_a[0]++; /* a direct write, as inlined instrumentation does */
        else
            nvr_inc(&two_a[1]);
    }
    one_sum[0] += 10;
    if (one_max[0] < 10)
        one_max[0] = 10;
    nvr_inc(&two_a[2]);

    printf("example: counted; the counts go to example.dat when the program ends\n");
    return 0;
}
