/*
 * Registers LanguageItem with the class registry, paired with its base class's name.
 */
#include "LanguageItem.h"

QEL_REGISTER_CLASS(LanguageItem, "FileRepresentableGroup");
