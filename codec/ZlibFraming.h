// zlib's framing of the deflate data (RFC 1950): the two-byte header,
// checked by zlib's inflate's rules so that the run's verdict is zlib's,
// and the Adler-32 trailer. The decoders read raw deflate data; the
// threaded decompressor reads the framing itself. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TZLIB.h"

namespace tzdecode {

constexpr size_t ZlibHeaderSize = 2;  // without a preset dictionary's id
constexpr size_t ZlibTrailerSize = 4;

// Input is the decoder's source, with TakeByte(State&, uint8_t&) (false
// when the source is used up or the run stops) and Stopping(); State is
// the decoder's state (zlib's or ISA-L's), Init the result of its
// initialisation. Z_OK with the state standing after the header, or zlib's
// result for the stream (ZCancelled where the run stops).
template <class Input, class State>
int ReadZlibHeader(Input& Source, State& Z, int Init)
{
    if (Init != Z_OK)
        return Init;
    uint8_t method = 0, flags = 0;
    if (!Source.TakeByte(Z, method) || !Source.TakeByte(Z, flags))
        return Source.Stopping() ? ZCancelled : Z_BUF_ERROR;
    // Incorrect header check, unknown compression method, invalid window
    // size.
    if ((method << 8 | flags) % 31 != 0 || (method & 0x0f) != Z_DEFLATED || (method >> 4) + 8 > MAX_WBITS)
        return Z_DATA_ERROR;
    if ((flags & 0x20) == 0)
        return Z_OK;
    // A preset dictionary: zlib asks for it once it has read its id.
    for (int i = 0; i < 4; ++i)
        if (!Source.TakeByte(Z, flags))
            return Source.Stopping() ? ZCancelled : Z_BUF_ERROR;
    return Z_NEED_DICT;
}

// The Adler-32 after the deflate data, into Value: Z_OK, or zlib's result
// for a stream cut short.
template <class Input, class State>
int ReadZlibTrailer(Input& Source, State& Z, uint32_t& Value)
{
    Value = 0;
    for (size_t i = 0; i < ZlibTrailerSize; ++i) {
        uint8_t byte;
        if (!Source.TakeByte(Z, byte))
            return Source.Stopping() ? ZCancelled : Z_BUF_ERROR;
        Value = Value << 8 | byte;
    }
    return Z_OK;
}

}  // namespace tzdecode
