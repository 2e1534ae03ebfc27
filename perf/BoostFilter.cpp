/*
 * Runs a buffer through Boost.Iostreams' zlib filters into storage the caller has already sized,
 * and returns the number of bytes written. Both directions share one template, which differs only
 * in the filter it is given. Without TZPERF_WITH_BOOST the same functions still link, but
 * HaveBoostFilter returns false and the other two throw, so ask it first.
 */
#include <cstring>
#include <stdexcept>

#include "Contenders.h"

#ifdef TZPERF_WITH_BOOST

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

namespace {

namespace io = boost::iostreams;

// Appends to a buffer sized beforehand, so that no run allocates for its
// output, as the other contenders do not.
class FixedSink {
public:
    using char_type = char;
    using category = io::sink_tag;

    FixedSink(Bytes& Out, size_t& At) : FOut(&Out), FAt(&At) {}

    std::streamsize write(const char* Data, std::streamsize Count)
    {
        // The offset never passes the buffer's size, so the subtraction cannot wrap: with 90 of
        // 100 bytes used, 10 more fit and 11 throw.
        if (size_t(Count) > FOut->size() - *FAt)
            throw std::runtime_error("Boost.Iostreams: output buffer too small");
        std::memcpy(FOut->data() + *FAt, Data, size_t(Count));
        *FAt += size_t(Count);
        return Count;
    }

private:
    Bytes* FOut;
    // Points at the caller's count, so the total outlives the sink and any copy Boost makes of it.
    size_t* FAt;
};

template <class Filter>
size_t Filtered(const Bytes& In, Bytes& Out, const Filter& Zlib)
{
    io::filtering_istreambuf filtered;
    // Filters go in before the device: pushing the source completes the chain, and reads then pull
    // its bytes through the filter.
    filtered.push(Zlib);
    filtered.push(io::array_source(reinterpret_cast<const char*>(In.data()), In.size()));
    size_t at = 0;
    io::copy(filtered, FixedSink(Out, at));
    // Out keeps its full size; only its first at bytes are the result.
    return at;
}

}  // namespace

bool HaveBoostFilter()
{
    return true;
}

size_t BoostCompress(const Bytes& In, Bytes& Out, int Level)
{
    return Filtered(In, Out, io::zlib_compressor(io::zlib_params(Level)));
}

size_t BoostUncompress(const Bytes& In, Bytes& Out)
{
    return Filtered(In, Out, io::zlib_decompressor());
}

#else

bool HaveBoostFilter()
{
    return false;
}

size_t BoostCompress(const Bytes&, Bytes&, int)
{
    throw std::logic_error("tzperf is built without Boost.Iostreams");
}

size_t BoostUncompress(const Bytes&, Bytes&)
{
    throw std::logic_error("tzperf is built without Boost.Iostreams");
}

#endif
