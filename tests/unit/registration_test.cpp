// Registration of module control records and the reset of all counters.
#include "library_state.h"
#include "test_module.h"

#include <algorithm>
#include <chrono>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

// A record in the test's own memory with four cells in every array; the
// counts say how many of them belong to the module.  The cells start as
// 0xAB bytes, so that a cell the library clears shows.
struct owned_record : test_module {
    owned_record(const char *name, uint32_t a_count = 2, uint32_t b_count = 1,
                 uint32_t condition_count = 1, uint32_t e_count = 1, uint32_t sum_max_count = 1)
        : test_module(name, "d.dat", {a_count, b_count, condition_count, e_count, sum_max_count}, 4)
    {
        for (std::vector<uint32_t> &array : cells)
            std::fill(array.begin(), array.end(), 0xABABABABu);
        module.stamp = 3;
    }
};

// Records made by nvr_register_module2 live until the process ends; the
// tests, which forget the registry between tests, give them back.
void release_library_records()
{
    for (nvr_module *m = registered_modules; m != nullptr;) {
        nvr_module *next = m->next;
        free((void *)m->module_name);
        free((void *)m->data_file_name);
        free(m->a_counters);
        free(m->b_counters);
        free(m->true_counters);
        free(m->false_counters);
        free(m->e_counters);
        free(m->sum_values);
        free(m->max_values);
        free(m);
        m = next;
    }
}

std::vector<nvr_module *> registry_walk()
{
    std::vector<nvr_module *> walk;
    for (nvr_module *m = registered_modules; m != nullptr && walk.size() < 1000000; m = m->next)
        walk.push_back(m);
    return walk;
}

struct Registration : LibraryTest {};

struct Registration2 : LibraryTest {
    void TearDown() override
    {
        release_library_records();
        LibraryTest::TearDown();
    }
};

TEST_F(Registration, NewestFirstWithANullEnd)
{
    owned_record a("a.c"), b("b.c");
    a.module.next = &b.module; // whatever the caller left there is replaced
    EXPECT_EQ(nvr_register_module(&a.module), 1);
    EXPECT_EQ(nvr_register_module(&b.module), 1);
    EXPECT_EQ(registry_walk(), (std::vector<nvr_module *>{&b.module, &a.module}));
    EXPECT_EQ(a.module.next, nullptr);
}

TEST_F(Registration, ClearsCellsBelowEachCountOnly)
{
    owned_record r("r.c", 3, 0, 2, 1, 4);
    r.module.reset_count = 5;
    r.module.merge_count = 7;
    ASSERT_EQ(nvr_register_module(&r.module), 1);
    const uint32_t counts[7] = {3, 0, 2, 2, 1, 4, 4};
    for (int array = 0; array < 7; array++)
        for (uint32_t i = 0; i < 4; i++)
            EXPECT_EQ(r.cells[array][i], i < counts[array] ? 0u : 0xABABABABu)
                << "array " << array << " cell " << i;
    EXPECT_EQ(r.module.reset_count, 5u);
    EXPECT_EQ(r.module.merge_count, 7u);
}

TEST_F(Registration, ARecordRegisteredTwiceStaysOnceInTheList)
{
    owned_record a("a.c"), b("b.c");
    nvr_register_module(&a.module);
    nvr_register_module(&b.module);
    a.cells[0][0] = 9; // counted since: a repeated registration keeps it
    EXPECT_EQ(nvr_register_module(&a.module), 1);
    EXPECT_EQ(nvr_register_module(&b.module), 1);
    EXPECT_EQ(registry_walk(), (std::vector<nvr_module *>{&b.module, &a.module}));
    EXPECT_EQ(a.cells[0][0], 9u);
}

// The set of registered records starts with 64 slots and doubles when half
// full: counts on both sides of its first growths, and one after several.
TEST_F(Registration, EveryRecordRegisteredAgainAfterTheSetHasGrown)
{
    owned_record model("m.c", 1, 0, 0, 0, 0);
    for (size_t count : {32, 33, 64, 65, 128, 129, 1000}) {
        reset_registry_for_tests();
        std::vector<nvr_module> records(count, model.module); // one set of arrays for all
        for (nvr_module &r : records)
            nvr_register_module(&r);
        model.cells[0][0] = 9;
        for (nvr_module &r : records)
            nvr_register_module(&r);
        std::vector<nvr_module *> newest_first;
        for (size_t i = count; i-- > 0;)
            newest_first.push_back(&records[i]);
        EXPECT_EQ(registry_walk(), newest_first) << count;
        EXPECT_EQ(model.cells[0][0], 9u) << count;
    }
}

TEST_F(Registration, ManyRegistrationsStayFast)
{
    const size_t count = 100000;
    owned_record model("m.c", 1, 0, 0, 0, 0);
    std::vector<nvr_module> records(count, model.module); // one set of arrays for all
    auto start = std::chrono::steady_clock::now();
    for (nvr_module &r : records)
        nvr_register_module(&r);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(registry_walk().size(), count);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST_F(Registration2, AllocatesOnlyTheArraysWithCounts)
{
    uint32_t *arrays[6];
    int32_t *max_values;
    EXPECT_EQ(nvr_register_module2("m.c", "m.dat", 9, 2, 0, 0, 0, 0, &arrays[0], &arrays[1],
                                   &arrays[2], &arrays[3], &arrays[4], &arrays[5], &max_values),
              1);
    ASSERT_NE(arrays[0], nullptr);
    EXPECT_EQ(arrays[0][0], 0u);
    EXPECT_EQ(arrays[0][1], 0u);
    for (int i = 1; i < 6; i++)
        EXPECT_EQ(arrays[i], nullptr);
    EXPECT_EQ(max_values, nullptr);

    nvr_module *m = registered_modules;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stamp, 9u);
    EXPECT_EQ(m->reset_count, 0u);
    EXPECT_EQ(m->merge_count, 0u);
    EXPECT_EQ(m->a_counters, arrays[0]);
    EXPECT_EQ(m->next, nullptr);
}

TEST_F(Registration2, PairsAreSeparateClearedArrays)
{
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    nvr_register_module2("m.c", "m.dat", 1, 1, 2, 3, 1, 2, &a, &b, &t, &f, &e, &s, &mx);
    ASSERT_TRUE(t && f && s && mx && b && e);
    EXPECT_NE(t, f);
    EXPECT_NE((void *)s, (void *)mx);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(t[i] | f[i], 0u);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(s[i] | (uint32_t)mx[i] | b[i], 0u);
}

TEST_F(Registration2, KeepsCopiesOfTheNames)
{
    char module_name[] = "orig.c", data_file_name[] = "orig.dat";
    uint32_t *a, *b, *t, *f, *e, *s;
    int32_t *mx;
    nvr_register_module2(module_name, data_file_name, 1, 1, 0, 0, 0, 0, &a, &b, &t, &f, &e, &s,
                         &mx);
    strcpy(module_name, "XXXX.c");
    strcpy(data_file_name, "XXXX.dat");
    EXPECT_STREQ(registered_modules->module_name, "orig.c");
    EXPECT_STREQ(registered_modules->data_file_name, "orig.dat");
}

TEST_F(Registration, InitClearsEveryRegisteredModuleAndNothingElse)
{
    nvr_init(); // an empty registry: nothing happens
    owned_record a("a.c"), b("b.c", 1, 0, 0, 0, 2);
    nvr_register_module(&a.module);
    nvr_register_module(&b.module);
    for (owned_record *r : {&a, &b}) {
        r->cells[0][0] = 5;
        r->cells[5][1] = 6;
        r->cells[6][0] = 7;
        r->module.merge_count = 4;
    }
    nvr_init();
    EXPECT_EQ(a.cells[0][0] | a.cells[6][0] | b.cells[0][0] | b.cells[5][1] | b.cells[6][0], 0u);
    EXPECT_EQ(a.cells[5][1], 6u); // beyond a's sum_max_count of 1
    EXPECT_EQ(a.module.merge_count, 4u);
    EXPECT_EQ(registry_walk(), (std::vector<nvr_module *>{&b.module, &a.module}));
}

} // namespace
