/*
 * Registers the languages group and its two variants, each with its base's name.
 */
#include "LanguagesGroup.h"

QEL_REGISTER_CLASS(LanguagesGroup, "ItemGroup");
QEL_REGISTER_CLASS(SystemLanguagesGroup, "LanguagesGroup");
QEL_REGISTER_CLASS(ApplicationsLanguagesGroup, "LanguagesGroup");
