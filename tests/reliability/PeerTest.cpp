// Real peers: streams that pigz and Python's zlib make of every real file
// (the installed ones, and the corpora where they are there) decode with
// Decompress, and the codec's streams decode with them, at every
// level from 1 to 9; the same for the threaded runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "TestSupport.h"

namespace {

using namespace tztest;

struct Peer {
    const char* Name;
    const char* Probe;  // a command that succeeds when the peer is there
    std::string (*Compress)(int Level, const Pairs& Files);
    std::string (*Decompress)(const Pairs& Files);
};

std::string PigzCommand(const std::string& Options, const Pairs& Files)
{
    std::string command = "true";
    for (const auto& [in, out] : Files)
        command += " && pigz " + Options + " -c " + Quoted(in) + " > " + Quoted(out);
    return command;
}

std::string PythonCommand(const std::string& Mode, const Pairs& Files)
{
    return tztest::PythonCommand(TZLIB_PEER_SCRIPT, Mode, Files);
}

const Peer Peers[] = {
    {"pigz", "pigz --version",
     [](int Level, const Pairs& Files) { return PigzCommand("-z -" + std::to_string(Level), Files); },
     [](const Pairs& Files) { return PigzCommand("-d -z", Files); }},
    {"python", "python3 -c 'import zlib'",
     [](int Level, const Pairs& Files) { return PythonCommand("compress " + std::to_string(Level), Files); },
     [](const Pairs& Files) { return PythonCommand("decompress", Files); }},
};

class RealPeer : public testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override
    {
        if (!Succeeds(ThePeer().Probe))
            GTEST_SKIP() << ThePeer().Name << " is not installed";
        AddRealFiles();
    }

    void AddRealFiles()
    {
        for (const RealFile& file : AllRealFiles())
            FFiles.push_back(PathOf(file));
    }

    const Peer& ThePeer() const { return Peers[std::get<0>(GetParam())]; }
    int Level() const { return std::get<1>(GetParam()); }

    // The real files paired with a file per real file in the test's
    // directory, named by Suffix.
    Pairs FromRealFiles(const std::string& Suffix) const
    {
        Pairs pairs;
        for (size_t i = 0; i < FFiles.size(); ++i)
            pairs.emplace_back(FFiles[i], FDir.File(std::to_string(i) + Suffix));
        return pairs;
    }

    // Streams the peer makes of every file decode with Decompressor.
    template <class Decompressor>
    void ExpectPeerStreamsDecodeWith(Decompressor& D)
    {
        Pairs packed = FromRealFiles(".peer.zz");
        ASSERT_TRUE(Succeeds(ThePeer().Compress(Level(), packed)));
        for (const auto& [original, stream] : packed) {
            TMemoryStream source, restored;
            source.LoadFromFile(stream);
            ASSERT_EQ(D.Decompress(&source, &restored), Z_OK) << original;
            EXPECT_TRUE(Content(restored) == ReadFile(original)) << original;
        }
    }

    // Streams Compressor makes of every file decode with the peer.
    template <class Compressor>
    void ExpectStreamsDecodeWithThePeer(Compressor& C)
    {
        Pairs packed = FromRealFiles(".codec.zz");
        for (const auto& [original, stream] : packed) {
            TMemoryStream source, dest;
            source.LoadFromFile(original);
            ASSERT_EQ(C.Compress(&source, &dest, Level()), Z_OK) << original;
            dest.SaveToFile(stream);
        }
        Pairs restored;
        for (const auto& [original, stream] : packed)
            restored.emplace_back(stream, stream + ".out");
        ASSERT_TRUE(Succeeds(ThePeer().Decompress(restored)));
        for (size_t i = 0; i < packed.size(); ++i)
            EXPECT_TRUE(ReadFile(restored[i].second) == ReadFile(packed[i].first)) << packed[i].first;
    }

    std::vector<std::string> FFiles;
    TempDir FDir;
};

TEST_P(RealPeer, PeerStreamsDecodeWithDecompress)
{
    TZLibDecompressionStream decompressor;
    ExpectPeerStreamsDecodeWith(decompressor);
}

TEST_P(RealPeer, CodecStreamsDecodeWithThePeer)
{
    TZLibCompressionStream compressor;
    ExpectStreamsDecodeWithThePeer(compressor);
}

// The threaded runs with the same peers, on the real files and on
// generated data of none, one and several blocks: empty, one byte, exactly
// a block (and an empty last one), a block and a byte, several.
class ThreadedPeer : public RealPeer {
protected:
    void SetUp() override
    {
        if (!Succeeds(ThePeer().Probe))
            GTEST_SKIP() << ThePeer().Name << " is not installed";
        AddRealFiles();
        constexpr size_t block = ZThreadedBlockSize;
        for (size_t size : {size_t(0), size_t(1), block, block + 1, 3 * block + 4321}) {
            const std::string generated = FDir.File("generated-" + std::to_string(size) + ".txt");
            WriteFile(generated, CompressibleData(size, 7));
            FFiles.push_back(generated);
        }
    }
};

TEST_P(ThreadedPeer, PeerStreamsDecodeWithDecompress)
{
    TZLibThreadedDecompressionStream decompressor;
    ExpectPeerStreamsDecodeWith(decompressor);
}

TEST_P(ThreadedPeer, CodecStreamsDecodeWithThePeer)
{
    TZLibThreadedCompressionStream compressor(3);
    ExpectStreamsDecodeWithThePeer(compressor);
}

std::string PeerAndLevel(const testing::TestParamInfo<std::tuple<int, int>>& Info)
{
    return std::string(Peers[std::get<0>(Info.param)].Name) + "_level" +
           std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(Levels1To9, RealPeer,
                         testing::Combine(testing::Range(0, int(std::size(Peers))), testing::Range(1, 10)),
                         PeerAndLevel);
INSTANTIATE_TEST_SUITE_P(Levels1To9, ThreadedPeer,
                         testing::Combine(testing::Range(0, int(std::size(Peers))), testing::Range(1, 10)),
                         PeerAndLevel);

}  // namespace
