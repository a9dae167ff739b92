/*
 * Registers ApplicationsGroup through QEL_REGISTER_CLASS, with "ItemGroup" named as its parent.
 */
#include "ApplicationsGroup.h"

QEL_REGISTER_CLASS(ApplicationsGroup, "ItemGroup");
