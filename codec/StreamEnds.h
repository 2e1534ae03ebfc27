// How a run puts its streams in place at its start and end. A stream that
// cannot seek (TPipeStream) is read and written from where it is, once: it
// is never rewound or resized, and its size is not known. Internal to the
// codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Classes.h"

namespace tzends {

inline bool Seekable(TStream* Stream)
{
    return dynamic_cast<TPipeStream*>(Stream) == nullptr;
}

inline void Rewind(TStream* Stream)
{
    if (Seekable(Stream))
        Stream->SetPosition(0);
}

inline void Resize(TStream* Stream, int64_t Size)
{
    if (Seekable(Stream))
        Stream->SetSize(Size);
}

// Source's size where it can be known, -1 where it cannot.
inline int64_t SourceSize(TStream* Source)
{
    return Seekable(Source) ? Source->Size() : -1;
}

// Copies the whole of Source to Dest: from its start where it can seek, on
// from where it is where it cannot (CopyFrom would rewind it).
inline void CopyWhole(TStream* Source, TStream* Dest)
{
    if (Seekable(Source)) {
        Dest->CopyFrom(Source, 0);
        return;
    }
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const int32_t n = Source->Read(buffer.data(), int32_t(buffer.size()));
        if (n < 0)
            throw EReadError("Stream read error");
        if (n == 0)
            return;
        Dest->WriteBuffer(buffer.data(), std::min(n, int32_t(buffer.size())));
    }
}

}  // namespace tzends
