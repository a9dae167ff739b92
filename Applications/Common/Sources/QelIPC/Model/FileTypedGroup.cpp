/*
 * Registers the typed-file group and the mail-attachments class with their parent class names.
 */
#include "FileTypedGroup.h"

QEL_REGISTER_CLASS(FileTypedGroup, "FileRepresentableGroup");
QEL_REGISTER_CLASS(MailAttachmentsGroup, "FileTypedGroup");
