/*
 * Raises the silent abort and recognises it, descendants included, through dynamic_cast.
 */
#include "platform/vcl/Exception.h"

void Abort() { throw EAbort("Operation aborted"); }

bool IsSilentException(const std::exception& e) { return dynamic_cast<const EAbort*>(&e) != nullptr; }
