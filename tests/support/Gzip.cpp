/*
 * Builds gzip members byte by byte, has zlib decode them as an independent judge, and runs the
 * compression classes over streams or byte strings. A member is the header, raw deflate data and a
 * trailer with the CRC-32 and length of the uncompressed bytes. The byte-string runs wrap the
 * stream runs in memory streams, and the Family value picks the stepped or the threaded class.
 */
#include "Gzip.h"

#include <stdexcept>

namespace tztest {

namespace {

// Appends the low Count bytes of Value, lowest first: 0x1234 with Count 2 gives 34 12.
void PutLittle(Bytes& Out, uint32_t Value, int Count)
{
    for (int i = 0; i < Count; ++i)
        Out += char(uint8_t(Value >> (8 * i)));
}

Bytes Header(const GzipFields& Fields)
{
    uint8_t flags = Fields.Flags;
    // The flag bits follow from the fields that are filled in, so a reader finds each optional
    // part its flags announce. Bits already in Fields.Flags stay set.
    flags |= Fields.Extra.empty() ? 0 : GzipExtra;
    flags |= Fields.Name.empty() ? 0 : GzipName;
    flags |= Fields.Comment.empty() ? 0 : GzipComment;
    Bytes header = {char(0x1f), char(0x8b), char(Fields.Method), char(flags)};
    PutLittle(header, Fields.Time, 4);
    header += char(0);
    header += char(Fields.Os);
    if (!Fields.Extra.empty()) {
        PutLittle(header, uint32_t(Fields.Extra.size()), 2);
        header += Fields.Extra;
    }
    if (!Fields.Name.empty())
        header += Fields.Name + '\0';
    if (!Fields.Comment.empty())
        header += Fields.Comment + '\0';
    // This has to come last, since the checksum covers all the header bytes before it; the format
    // stores only its low 16 bits.
    if (flags & GzipHeaderCrc)
        PutLittle(header, Crc32(header) & 0xffff, 2);
    return header;
}

// zlib's raw deflate data of Data, which every build can make (the Windows
// one has no libdeflate).
Bytes RawDeflate(const Bytes& Data, int Level)
{
    z_stream z{};
    // Negative window bits make zlib leave out its own header and trailer, which the gzip framing
    // replaces.
    if (deflateInit2(&z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // A buffer of deflateBound's size lets a single call with Z_FINISH complete the stream. An
    // empty result means failure, as even empty input deflates to some bytes.
    Bytes raw(deflateBound(&z, uLong(Data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = uInt(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(raw.data());
    z.avail_out = uInt(raw.size());
    const int finished = deflate(&z, Z_FINISH);
    raw.resize(finished == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return raw;
}

}  // namespace

uint32_t Crc32(const Bytes& Data)
{
    // crc32_z takes the length as size_t, where crc32 takes the narrower uInt.
    return uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Data.data()), Data.size()));
}

size_t GzipHeaderLength(const GzipFields& Fields)
{
    return Header(Fields).size();
}

Bytes GzipFramed(const Bytes& Raw, const Bytes& Output, const GzipFields& Fields)
{
    // Raw is not checked against Output, so a caller can frame data that disagrees with its
    // trailer. The length is stored modulo 2^32.
    Bytes member = Header(Fields) + Raw;
    PutLittle(member, Crc32(Output), 4);
    PutLittle(member, uint32_t(Output.size()), 4);
    return member;
}

Bytes GzipMember(const Bytes& Data, const GzipFields& Fields, int Level)
{
    return GzipFramed(RawDeflate(Data, Level), Data, Fields);
}

Inflated GzipInflate(const Bytes& Data)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only the gzip format and check each trailer.
    if (inflateInit2(&z, MAX_WBITS + 16) != Z_OK)
        return {Z_MEM_ERROR, {}};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = uInt(Data.size());
    Bytes output;
    int err;
    for (;;) {
        unsigned char chunk[65536];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        err = inflate(&z, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        if (err == Z_STREAM_END) {
            const bool another = z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
            if (!another)
                break;
            // The reset leaves next_in and avail_in alone, so decoding goes on at the next member
            // and its output is appended to the same string.
            inflateReset(&z);
            continue;
        }
        // Out of input with room to spare for output: cut short.
        if (err == Z_BUF_ERROR || (err == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
            // A plain Z_OK is turned into an error here, so a truncated file is not left looking
            // like progress. With a full output chunk the loop goes round again instead, as more
            // output may be waiting.
            err = Z_BUF_ERROR;
            break;
        }
        if (err != Z_OK)
            break;
    }
    inflateEnd(&z);
    Inflated result{err == Z_STREAM_END ? Z_OK : err, {}};
    if (result.Result == Z_OK)
        result.Output = std::move(output);
    // Set on failure too. After success, a value below the input's size shows that bytes after the
    // last member were ignored.
    result.Used = size_t(z.next_in - reinterpret_cast<const Bytef*>(Data.data()));
    return result;
}

int CompressAs(Family Of, TStream* Source, TStream* Dest, int Level, TZFormat Format, int Threads)
{
    if (Of == Family::Stepped)
        return TZLibCompressionStream().Compress(Source, Dest, Level, Format);
    return TZLibThreadedCompressionStream(Threads).Compress(Source, Dest, Level, Format);
}

int DecompressAs(Family Of, TStream* Source, TStream* Dest, TZFormat Format)
{
    if (Of == Family::Stepped)
        return TZLibDecompressionStream().Decompress(Source, Dest, Format);
    return TZLibThreadedDecompressionStream().Decompress(Source, Dest, Format);
}

Bytes PackedAs(Family Of, const Bytes& Data, int Level, TZFormat Format, int Threads)
{
    TMemoryStream source, dest;
    Assign(source, Data);
    const int result = CompressAs(Of, &source, &dest, Level, Format, Threads);
    if (result != Z_OK)
        throw std::runtime_error("Compress returned " + std::to_string(result));
    return Content(dest);
}

Unpacked UnpackedAs(Family Of, const Bytes& Packed, TZFormat Format)
{
    TMemoryStream source, dest;
    Assign(source, Packed);
    const int result = DecompressAs(Of, &source, &dest, Format);
    // A failing code is returned rather than thrown, together with whatever output was written
    // before the failure.
    return {result, Content(dest)};
}

const char* FormatName(TZFormat Format)
{
    switch (Format) {
    case TZFormat::Zlib: return "Zlib";
    case TZFormat::Gzip: return "Gzip";
    case TZFormat::Detect: return "Detect";
    }
    return "Unknown";
}

}  // namespace tztest
