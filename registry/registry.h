// The registry of module control records.
#ifndef NVR_REGISTRY_REGISTRY_H
#define NVR_REGISTRY_REGISTRY_H

#include "nvrmsnt64n.h"

// Newest record first, linked through next; null while empty.
extern nvr_module *registered_modules;

// Sets the cells of the seven arrays to 0, each over its own count.
void clear_module_counters(nvr_module *module);

// Forgets every registration (the registry and its address set); for tests,
// which run many registrations in one process.
void reset_registry_for_tests();

#endif
