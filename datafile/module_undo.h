// What the group's modules held before the first reading of their data
// file changed them, so that a merge that fails before its rewrite can put
// every module back as it was.  The room is of a fixed size: a record that
// does not fit is settled later instead, once the whole file has been
// checked, and the merge takes no memory that grows with the counters.
#ifndef NVR_DATAFILE_MODULE_UNDO_H
#define NVR_DATAFILE_MODULE_UNDO_H

#include "nvrmsnt64n.h"

#include <stddef.h>

struct undo_entry;

// Zero-initialised: nothing saved, no room taken yet.
struct module_undo {
    char *room; // taken at the first save
    size_t used;
    undo_entry *latest; // the latest save first
};

// Saves module's run counters, and its seven arrays when with_arrays is
// set, before they change.  false, with nothing saved, when they do not fit
// the room (or there is no memory for it).
bool save_module(module_undo *undo, nvr_module *module, bool with_arrays);

// Puts every saved module back as it was before its first save.
void restore_modules(const module_undo *undo);

void release_undo(module_undo *undo);

#endif
