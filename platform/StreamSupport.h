// What the streams' files share. Internal to the platform layer and not
// installed.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"

namespace tzstream {

// One Read of up to Count bytes from Source, for a CopyFrom. A negative
// count throws EReadError, not taken for the end; a count above Count is
// cut down to it, so that the caller's bookkeeping never runs past its
// buffer.
int64_t ReadSome(TStream* Source, void* Buffer, int64_t Count);

// "Cannot <Action> file <FileName>: <reason>", the reason of the last
// failed call of System.h, for the message of a file's stream error.
std::string FileFailure(const char* Action, const std::string& FileName);

}  // namespace tzstream
