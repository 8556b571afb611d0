#include "datafile/path_table.h"

#include "datafile/path_compare.h"

#include <stdlib.h>
#include <string.h>

// More entries than this get no table: twice as many slots would not fit
// the 32-bit mask.
static const uint32_t LARGEST_CAPACITY = 1u << 30;

// Whether count entries fill more than two thirds of size slots.
static bool too_full(uint32_t count, uint32_t size)
{
    return (uint64_t)count * 3 > (uint64_t)size * 2;
}

static bool make_slots(path_table *table, uint32_t size)
{
    table->slots = (path_slot *)calloc(size, sizeof *table->slots);
    table->mask = table->slots != nullptr ? size - 1 : 0;
    table->count = 0;
    return table->slots != nullptr;
}

// Every slot is touched when the table is made: a table of one entry per
// module is sized no larger than it must be.
bool make_path_table(path_table *table, uint32_t capacity)
{
    table->slots = nullptr;
    table->mask = 0;
    table->count = 0;
    if (capacity > LARGEST_CAPACITY)
        return false;
    uint32_t size = 16;
    while (too_full(capacity, size))
        size *= 2;
    return make_slots(table, size);
}

void *find_in_path_table(const path_table *table, const char *name, uint32_t hash)
{
    for (uint32_t i = hash & table->mask; table->slots[i].item != nullptr;
         i = (i + 1) & table->mask)
        if (table->slots[i].hash == hash && same_path(table->slots[i].name, name))
            return table->slots[i].item;
    return nullptr;
}

// Linear probing: of two entries of one name, the one added first stands
// earlier on the probe path and is found first.
void add_to_path_table(path_table *table, const char *name, uint32_t hash, void *item)
{
    uint32_t i = hash & table->mask;
    while (table->slots[i].item != nullptr)
        i = (i + 1) & table->mask;
    table->slots[i].hash = hash;
    table->slots[i].name = name;
    table->slots[i].item = item;
    table->count++;
}

static bool grow_path_table(path_table *table)
{
    path_table old = *table;
    uint32_t size = old.mask + 1;
    if (size > LARGEST_CAPACITY || !make_slots(table, 2 * size)) {
        *table = old;
        return false;
    }
    for (uint32_t i = 0; i < size; i++)
        if (old.slots[i].item != nullptr)
            add_to_path_table(table, old.slots[i].name, old.slots[i].hash, old.slots[i].item);
    free(old.slots);
    return true;
}

bool add_to_growing_path_table(path_table *table, const char *name, uint32_t hash, void *item)
{
    if (too_full(table->count + 1, table->mask + 1) && !grow_path_table(table)) {
        release_path_table(table);
        return false;
    }
    add_to_path_table(table, name, hash, item);
    return true;
}

void clear_path_table(path_table *table)
{
    if (table->slots != nullptr)
        memset(table->slots, 0, ((size_t)table->mask + 1) * sizeof *table->slots);
    table->count = 0;
}

void release_path_table(path_table *table)
{
    free(table->slots);
    table->slots = nullptr;
    table->mask = 0;
    table->count = 0;
}
