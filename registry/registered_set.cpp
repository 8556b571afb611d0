// An open-addressing hash set of record addresses, grown by doubling.
#include "registry/registered_set.h"

#include <stdint.h>
#include <stdlib.h>

// Pointers sit in one calloc'd table in which null marks a free slot. Lookup and insertion both
// start at slot_of and step forward, wrapping at the end, until they meet a free slot. Adding does
// not look for duplicates, so registered_set_contains has to be asked first.
static const nvr_module **slots;
static size_t slot_count; // a power of two, or 0
static size_t used_count;

// Mixes the high bits down, since aligned addresses share their low zero bits and the mask keeps
// just the low ones. count must be a power of two.
static size_t slot_of(const nvr_module *module, size_t count)
{
    uint64_t key = (uint64_t)(uintptr_t)module;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return (size_t)key & (count - 1);
}

static void insert_into(const nvr_module **table, size_t count, const nvr_module *module)
{
    size_t i = slot_of(module, count);
    while (table[i] != nullptr)
        i = (i + 1) & (count - 1);
    table[i] = module;
}

// The old table is freed only after the new one is filled, so a failed calloc leaves the set
// intact. Pointers are reinserted because their slots depend on the count.
static bool grow()
{
    size_t new_count = slot_count == 0 ? 64 : slot_count * 2;
    const nvr_module **table = (const nvr_module **)calloc(new_count, sizeof *table);
    if (table == nullptr)
        return false;
    for (size_t i = 0; i < slot_count; i++)
        if (slots[i] != nullptr)
            insert_into(table, new_count, slots[i]);
    free(slots);
    slots = table;
    slot_count = new_count;
    return true;
}

bool registered_set_contains(const nvr_module *module)
{
    if (slot_count == 0)
        return false;
    for (size_t i = slot_of(module, slot_count); slots[i] != nullptr;
         i = (i + 1) & (slot_count - 1))
        if (slots[i] == module)
            return true;
    return false;
}

bool registered_set_add(const nvr_module *module)
{
    // Kept at most half full, so a probe always meets an empty slot.
    if ((used_count + 1) * 2 > slot_count && !grow())
        return false;
    insert_into(slots, slot_count, module);
    used_count++;
    return true;
}

void registered_set_clear()
{
    free(slots);
    slots = nullptr;
    slot_count = 0;
    used_count = 0;
}
