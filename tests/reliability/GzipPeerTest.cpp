// Real peers of the gzip framing: gzip -d, gzip -t, zcat, pigz -d and
// Python's gzip read what both compressors write, and both decompressors
// read what gzip (also with -N), pigz (in many blocks) and Python's gzip
// write, and files of several members that cat makes of theirs; at every
// level from 1 to 9, on the real files and on generated data of none, one
// and several of the threaded compressor's blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "TestSupport.h"

namespace {

using namespace tztest;

void ReplaceAll(std::string& Text, const std::string& Word, const std::string& By)
{
    for (size_t at = Text.find(Word); at != std::string::npos; at = Text.find(Word, at + By.size()))
        Text.replace(at, Word.size(), By);
}

// One command a pair of files: Pattern with {in} and {out} standing for
// them, marks that no path holds (a temporary folder's random name may hold
// "IN", say).
std::string EachPair(const std::string& Pattern, const Pairs& Files)
{
    std::string command = "true";
    for (const auto& [in, out] : Files) {
        std::string one = Pattern;
        ReplaceAll(one, "{out}", Quoted(out));
        ReplaceAll(one, "{in}", Quoted(in));
        command += " && " + one;
    }
    return command;
}

std::string PythonCommand(const std::string& Mode, const Pairs& Files)
{
    return tztest::PythonCommand(TZLIB_PEER_SCRIPT, "gzip " + Mode, Files);
}

// A tool that reads gzip files: {out} gets what {in} decodes to, unless it
// only tests them.
struct Reader {
    const char* Name;
    const char* Probe;
    std::string (*Command)(const Pairs& Files);
    bool Writes;
};

const Reader Readers[] = {
    {"gzip_d", "gzip --version", [](const Pairs& F) { return EachPair("gzip -d -c {in} > {out}", F); }, true},
    {"gzip_t", "gzip --version", [](const Pairs& F) { return EachPair("gzip -t {in}", F); }, false},
    {"zcat", "zcat --version", [](const Pairs& F) { return EachPair("zcat {in} > {out}", F); }, true},
    {"pigz_d", "pigz --version", [](const Pairs& F) { return EachPair("pigz -d -c {in} > {out}", F); }, true},
    {"python", "python3 -c 'import gzip'", [](const Pairs& F) { return PythonCommand("decompress", F); },
     true},
};

// A tool that writes gzip files at a level.
struct Writer {
    const char* Name;
    const char* Probe;
    std::string (*Command)(int Level, const Pairs& Files);
};

std::string Level(const char* Pattern, int Level)
{
    std::string pattern = Pattern;
    ReplaceAll(pattern, "-L", "-" + std::to_string(Level));
    return pattern;
}

const Writer Writers[] = {
    {"gzip", "gzip --version",
     [](int L, const Pairs& F) { return EachPair(Level("gzip -n -L -c {in} > {out}", L), F); }},
    // The name and time of the file in the header.
    {"gzip_N", "gzip --version",
     [](int L, const Pairs& F) { return EachPair(Level("gzip -N -L -c {in} > {out}", L), F); }},
    // Blocks of 32 KiB on four threads: many blocks in one member.
    {"pigz", "pigz --version",
     [](int L, const Pairs& F) { return EachPair(Level("pigz -L -b 32 -p 4 -c {in} > {out}", L), F); }},
    {"python", "python3 -c 'import gzip'",
     [](int L, const Pairs& F) { return PythonCommand("compress " + std::to_string(L), F); }},
    // Two members: gzip's and pigz's of the same file, one after the other.
    {"two_members", "gzip --version && pigz --version",
     [](int L, const Pairs& F) {
         return EachPair(Level("(gzip -L -c {in}; pigz -L -c {in}) > {out}", L), F);
     }},
};

class GzipPeer {
protected:
    // The real files, and generated ones about the threaded compressor's
    // blocks: empty, one byte, exactly a block (and an empty last one), a
    // block and a byte, several.
    void AddFiles()
    {
        for (const RealFile& file : AllRealFiles())
            FFiles.push_back(PathOf(file));
        constexpr size_t block = ZThreadedBlockSize;
        for (size_t size : {size_t(0), size_t(1), block, block + 1, 3 * block + 4321}) {
            const std::string generated = FDir.File("generated-" + std::to_string(size) + ".txt");
            WriteFile(generated, CompressibleData(size, 7));
            FFiles.push_back(generated);
        }
    }

    // The files paired with one per file in the test's directory, named by
    // Suffix.
    Pairs FromFiles(const std::string& Suffix) const
    {
        Pairs pairs;
        for (size_t i = 0; i < FFiles.size(); ++i)
            pairs.emplace_back(FFiles[i], FDir.File(std::to_string(i) + Suffix));
        return pairs;
    }

    std::vector<std::string> FFiles;
    TempDir FDir;
};

const Family Families[] = {Family::Stepped, Family::Threaded};

const char* FamilyName(Family Of)
{
    return Of == Family::Stepped ? "stepped" : "threaded";
}

// A peer of one of the lists at a level: the test's parameters.
template <class Tool, const Tool* List>
class WithPeer : public GzipPeer, public TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override
    {
        if (!Succeeds(ThePeer().Probe))
            GTEST_SKIP() << ThePeer().Name << " is not installed";
        AddFiles();
    }
    const Tool& ThePeer() const { return List[std::get<0>(GetParam())]; }
    int TheLevel() const { return std::get<1>(GetParam()); }
};

using PeerReadsCodecGzip = WithPeer<Reader, Readers>;

// What both compressors write, the peer reads back as the original.
TEST_P(PeerReadsCodecGzip, BothCompressors)
{
    for (Family of : Families) {
        const Pairs packed = FromFiles(std::string(".") + FamilyName(of) + ".gz");
        for (const auto& [original, file] : packed)
            WriteFile(file, PackedAs(of, ReadFile(original), TheLevel(), TZFormat::Gzip));
        Pairs restored;
        for (const auto& [original, file] : packed)
            restored.emplace_back(file, file + ".out");
        ASSERT_EQ(FailureOf(ThePeer().Command(restored), FDir.File("errors.txt")), "") << FamilyName(of);
        if (!ThePeer().Writes)
            continue;
        for (size_t i = 0; i < packed.size(); ++i)
            EXPECT_TRUE(ReadFile(restored[i].second) == ReadFile(packed[i].first))
                << packed[i].first << " " << FamilyName(of);
    }
}

using CodecReadsPeerGzip = WithPeer<Writer, Writers>;

// What the peer writes, both decompressors read, told or detecting.
TEST_P(CodecReadsPeerGzip, BothDecompressors)
{
    const Pairs packed = FromFiles(".peer.gz");
    ASSERT_EQ(FailureOf(ThePeer().Command(TheLevel(), packed), FDir.File("errors.txt")), "");
    const bool twice = std::string(ThePeer().Name) == "two_members";
    for (const auto& [original, file] : packed) {
        const Bytes data = ReadFile(original);
        const Bytes gzip = ReadFile(file);
        for (Family of : Families)
            for (TZFormat format : {TZFormat::Gzip, TZFormat::Detect}) {
                const Unpacked unpacked = UnpackedAs(of, gzip, format);
                ASSERT_EQ(unpacked.Result, Z_OK)
                    << original << " " << FamilyName(of) << " " << FormatName(format);
                EXPECT_TRUE(SameBytes(twice ? data + data : data, unpacked.Output))
                    << original << " " << FamilyName(of) << " " << FormatName(format);
            }
    }
}

template <class Tools>
std::string ToolAndLevel(const Tools& List, const std::tuple<int, int>& Param)
{
    return std::string(List[std::get<0>(Param)].Name) + "_level" + std::to_string(std::get<1>(Param));
}

INSTANTIATE_TEST_SUITE_P(Levels1To9, PeerReadsCodecGzip,
                         Combine(testing::Range(0, int(std::size(Readers))), testing::Range(1, 10)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& Info) {
                             return ToolAndLevel(Readers, Info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Levels1To9, CodecReadsPeerGzip,
                         Combine(testing::Range(0, int(std::size(Writers))), testing::Range(1, 10)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& Info) {
                             return ToolAndLevel(Writers, Info.param);
                         });

}  // namespace
