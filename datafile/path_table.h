// An open-addressing hash table of names compared with same_path, for the
// lookups that a flush makes once for every module: the groups of a
// grouping and the modules of a merged group.
#ifndef NVR_DATAFILE_PATH_TABLE_H
#define NVR_DATAFILE_PATH_TABLE_H

#include <stdint.h>

struct path_slot {
    uint32_t hash;
    const char *name; // not owned; must outlive the entry
    void *item;       // null: an empty slot
};

struct path_table {
    path_slot *slots; // null: no table
    uint32_t mask;
    uint32_t count; // entries added since the table was made or cleared
};

// Room for capacity entries at most two thirds full.  false, with no table,
// when there is no memory for it.
bool make_path_table(path_table *table, uint32_t capacity);

// The item of the first entry added under a name that is the same_path as
// name (whose path_hash is hash), or null.
void *find_in_path_table(const path_table *table, const char *name, uint32_t hash);

// Adds item under name; an entry already there under the same name stays
// the one that find_in_path_table returns.  At most capacity entries.
void add_to_path_table(path_table *table, const char *name, uint32_t hash, void *item);

// Adds item under name, first doubling the room when the table would be
// more than two thirds full, so that a table can start small.  The names
// must differ: the order of entries of one name is not kept when the room
// grows.  false, with the table released, when there is no memory to grow:
// its user goes on without one.
bool add_to_growing_path_table(path_table *table, const char *name, uint32_t hash, void *item);

// Empties the table, keeping its room.
void clear_path_table(path_table *table);

void release_path_table(path_table *table);

#endif
