// The addresses of the registered records, so that registering a record a
// second time can be noticed without walking the registry.
#ifndef NVR_REGISTRY_REGISTERED_SET_H
#define NVR_REGISTRY_REGISTERED_SET_H

#include "nvrmsnt64n.h"

bool registered_set_contains(const nvr_module *module);

// false when no memory was left to grow the set.
bool registered_set_add(const nvr_module *module);

void registered_set_clear();

#endif
