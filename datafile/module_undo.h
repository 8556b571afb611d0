// What the group's modules held before a merge changed them, so that a
// merge that fails before its rewrite can put every module back as it was.
#ifndef NVR_DATAFILE_MODULE_UNDO_H
#define NVR_DATAFILE_MODULE_UNDO_H

#include "nvrmsnt64n.h"
#include "registry/errors.h"

struct undo_entry;
struct undo_block;

// Zero-initialised: nothing saved.
struct module_undo {
    undo_entry *latest; // the latest save first
    undo_block *blocks; // the memory of the entries, the newest block first
};

// Saves module's run counters, and its seven arrays when with_arrays is
// set, before they change.  0 or 9.
nvr_error_code save_module(module_undo *undo, nvr_module *module, bool with_arrays);

// Puts every saved module back as it was before its first save.
void restore_modules(const module_undo *undo);

void release_undo(module_undo *undo);

#endif
