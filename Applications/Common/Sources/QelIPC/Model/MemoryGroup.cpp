/*
 * Registers MemoryGroup with the class registry, paired with its base class ItemGroup's name.
 */
#include "MemoryGroup.h"

QEL_REGISTER_CLASS(MemoryGroup, "ItemGroup");
