/*
 * Builds the fixed message texts of three exceptions, two of them ending in the file name.
 */
#include "SysUtils.h"

EFOpenError::EFOpenError(const std::string& FileName) : EStreamError("Cannot open file " + FileName) {}

EFCreateError::EFCreateError(const std::string& FileName) : EStreamError("Cannot create file " + FileName) {}

EOutOfMemory::EOutOfMemory() : Exception("Out of memory while expanding memory stream") {}
