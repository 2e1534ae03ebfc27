// The threaded decompressor gives zlib's verdict rule by rule: one
// hand-made stream per rule that zlib's inflate holds a deflate stream or
// its zlib wrapper to, valid or broken in that one way. The threaded
// decompressor reads such a stream with libdeflate, which lets some of them
// through, and lets the output stand only where its structure check
// (codec/DeflateCheck.cpp) agrees; so each stream is decoded by the
// threaded and the stepped decompressor and walked by the check alone, and
// every one of them must say what zlib says, whole and cut short.
//
// The check walks a block exactly, distances and all, until 32 KiB of
// output, and then by table, in a loop of its own while 8 bytes of data or
// more are left: each row is tried at the start of a stream and after a
// block of more than a window's output, and with bytes after the stream so
// that its last symbols come in that loop too. The threaded decompressor
// runs each row with each of its decoders forced in turn (libdeflate by
// default for streams this small, ISA-L, zlib's streaming inflate), so
// that the rule holds whichever decodes a stream.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <tuple>

#include "BitWriter.h"
#include "StructureCheck.h"
#include "TestSupport.h"
#ifndef _WIN32
#include "FedPipe.h"
#endif

namespace tztest {
namespace {

using namespace std::chrono_literals;
using ::testing::Combine;
using ::testing::TestWithParam;
using ::testing::Values;
using ::testing::ValuesIn;

using Lengths = std::vector<uint8_t>;

// Count code lengths, all 0 but the {symbol, length} pairs given.
Lengths CodeOf(size_t Count, std::initializer_list<std::pair<int, int>> Given)
{
    Lengths lengths(Count, 0);
    for (const auto& [symbol, length] : Given)
        lengths[size_t(symbol)] = uint8_t(length);
    return lengths;
}

// A complete literal/length code of the most symbols a header may declare
// (286): 'a', 'b' and the end of the block in 2 bits, the lengths 3 (257)
// and 258 (285) in 3.
const Lengths SomeLiterals = CodeOf(286, {{'a', 2}, {'b', 2}, {256, 2}, {257, 3}, {285, 3}});
// A complete distance code of the most symbols (30): 1, 2, 193 to 256 and
// 24577 to 32768 in 2 bits.
const Lengths SomeDistances = CodeOf(30, {{0, 2}, {1, 2}, {15, 2}, {29, 2}});

// Symbols that SomeLiterals and SomeDistances can say, and fixed codes too.
void SomeMatches(DeflateWriter& W)
{
    W.Literals("ab");
    W.Match(3, 2);
    W.Match(258, 1);
    W.Match(3, 200);
    W.Literals("ba");
}

// Output of Size bytes, from one literal and matches at distance 1.
void OutputOf(DeflateWriter& W, int Size)
{
    W.Literal('z');
    for (int left = Size - 1, length; left > 0; left -= length) {
        length = std::min(left, 258);
        if (left - length == 1 || left - length == 2)
            length -= 3;  // no match is shorter than 3
        if (length < 3) {
            length = 1;
            W.Literal('z');
        } else {
            W.Match(length, 1);
        }
    }
}

// A dynamic header with the literal/length code SomeLiterals widened to
// Literals symbols and SomeDistances to Distances, all sent with Sent
// changed by Edit; then SomeMatches.
void DynamicWith(DeflateWriter& W, int Literals, int Distances, Lengths CodeLengthCode,
                 const std::function<void(std::vector<LengthSymbol>&)>& Edit = {})
{
    Lengths literals = SomeLiterals, distances = SomeDistances;
    literals.resize(size_t(Literals));
    distances.resize(size_t(Distances));
    std::vector<LengthSymbol> sent = OneByOne(literals, distances);
    if (Edit)
        Edit(sent);
    W.DynamicHeader(true, Literals, Distances, CodeLengthCode, sent);
    SomeMatches(W);
    W.EndOfBlock();
}

// A dynamic block of 286 literal/length codes (SomeLiterals) and 30
// distance codes, whose lengths are sent as Distances; "ab" in it.
void DistancesSentAs(DeflateWriter& W, const std::vector<LengthSymbol>& Distances)
{
    std::vector<LengthSymbol> sent = OneByOne(SomeLiterals, {});
    sent.insert(sent.end(), Distances.begin(), Distances.end());
    W.DynamicHeader(true, 286, 30, FullCodeLengthCode(), sent);
    W.Literals("ab");
    W.EndOfBlock();
}

Bytes Reheaded(Bytes Stream, uint8_t Cmf, uint8_t Flags = 0x80)
{
    return Stream.replace(0, 2, ZlibHeader(Cmf, Flags));
}

// A fixed block: 'a', Length's code and Distance's code (without extra
// bits), the end of the block.
template <int Length, int Distance>
void FixedSymbols(DeflateWriter& W)
{
    W.Fixed(true);
    W.Literal('a');
    W.LengthCode(Length);
    W.DistanceCode(Distance);
    W.EndOfBlock();
}

// Before bytes of output (in a stored block of their own where asked), and
// a fixed block with a match at Distance.
template <int Before, int Distance, bool Stored = false>
void MatchAfter(DeflateWriter& W)
{
    if (Stored)
        W.Stored(Bytes(Before, 's'), false);
    W.Fixed(true);
    if (!Stored)
        OutputOf(W, Before);
    W.Match(3, Distance);
    W.EndOfBlock();
}

struct Rule {
    const char* Name;
    // zlib's message for the whole stream at a stream's start ("" for none):
    // the rule the row stands for.
    const char* ZlibSays;
    void (*Write)(DeflateWriter& W);  // the deflate data
    // The zlib stream of the deflate data and its output; ZlibWrapped
    // where null.
    Bytes (*Wrap)(const Bytes& Deflate, const Bytes& Output) = nullptr;
};

void PrintTo(const Rule& Which, std::ostream* Out)
{
    *Out << Which.Name;
}

void FixedBlock(DeflateWriter& W)
{
    W.Fixed(true);
    SomeMatches(W);
    W.EndOfBlock();
}

const Rule Rules[] = {
    // ---- blocks that zlib takes
    {"stored", "", [](DeflateWriter& W) { W.Stored("a stored block", true); }},
    {"stored_empty", "", [](DeflateWriter& W) { W.Stored("", true); }},
    {"fixed", "",
     [](DeflateWriter& W) {
         W.Fixed(true);
         SomeMatches(W);
         W.Literal(200);    // a 9-bit code
         W.Match(100, 7);   // 7 bits
         W.Match(150, 99);  // 8 bits
         W.EndOfBlock();
     }},
    {"fixed_empty", "",
     [](DeflateWriter& W) {
         W.Fixed(true);
         W.EndOfBlock();
     }},
    // The most length and distance codes a header may declare.
    {"dynamic", "",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, SomeDistances);
         SomeMatches(W);
         W.EndOfBlock();
     }},
    // The fewest: 257 and 1, and no distance code at all.
    {"dynamic_fewest_codes", "",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{'a', 1}, {256, 1}}), CodeOf(1, {}));
         W.Literals("aaa");
         W.EndOfBlock();
     }},
    {"blocks_of_every_type", "",
     [](DeflateWriter& W) {
         W.Stored("one ", false);
         W.Fixed(false);
         SomeMatches(W);
         W.EndOfBlock();
         W.Dynamic(false, SomeLiterals, SomeDistances);
         SomeMatches(W);
         W.EndOfBlock();
         W.Stored("", true);
     }},
    // A length of 258 said with code 284 and all its extra bits.
    {"length_258_by_code_284", "",
     [](DeflateWriter& W) {
         W.Fixed(true);
         W.Literal('a');
         W.LengthCode(284, 31, 5);
         W.DistanceCode(0);
         W.Copied(258, 1);
         W.EndOfBlock();
     }},

    // ---- incomplete and over-subscribed codes
    // A literal/length code may be one code of one bit (the end of the
    // block), a distance code one code of one bit, or none.
    {"only_end_of_block", "",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{256, 1}}), CodeOf(1, {}));
         W.EndOfBlock();
     }},
    {"only_end_of_block_other_code", "invalid literal/length code",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{256, 1}}), CodeOf(1, {}));
         W.Out().Bits(1, 1);
     }},
    {"one_distance_code", "",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(30, {{0, 1}}));
         W.Literals("ab");
         W.Match(3, 1);
         W.EndOfBlock();
     }},
    {"one_distance_code_other_code", "invalid distance code",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(30, {{0, 1}}));
         W.Literals("ab");
         W.LengthCode(257);
         W.Out().Bits(1, 1);
         W.EndOfBlock();
     }},
    {"no_distance_codes", "",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(1, {}));
         W.Literals("abba");
         W.EndOfBlock();
     }},
    {"no_distance_codes_but_a_match", "invalid distance code",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(1, {}));
         W.Literals("ab");
         W.LengthCode(257);
         W.Out().Bits(0, 5);
         W.EndOfBlock();
     }},
    // The block before had distance codes: none of them holds here.
    {"no_distance_codes_after_a_block_with_some", "invalid distance code",
     [](DeflateWriter& W) {
         W.Dynamic(false, SomeLiterals, SomeDistances);
         SomeMatches(W);
         W.EndOfBlock();
         W.Dynamic(true, SomeLiterals, CodeOf(1, {}));
         W.Literals("ab");
         W.Match(3, 1);
         W.EndOfBlock();
     }},
    {"incomplete_literal_code", "invalid literal/lengths set",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{'a', 2}, {'b', 2}, {256, 2}}), SomeDistances);
         W.Literals("ab");
         W.EndOfBlock();
     }},
    {"oversubscribed_literal_code", "invalid literal/lengths set",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{'a', 1}, {'b', 1}, {256, 1}}), SomeDistances);
         W.Literals("ab");
         W.EndOfBlock();
     }},
    {"incomplete_distance_code", "invalid distances set",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(30, {{0, 2}, {1, 2}}));
         W.Literals("ab");
         W.Match(3, 1);
         W.EndOfBlock();
     }},
    {"oversubscribed_distance_code", "invalid distances set",
     [](DeflateWriter& W) {
         W.Dynamic(true, SomeLiterals, CodeOf(30, {{0, 1}, {1, 1}, {2, 1}}));
         W.Literals("ab");
         W.Match(3, 1);
         W.EndOfBlock();
     }},
    // The code-length code must be complete, even a single code.
    {"incomplete_code_length_code", "invalid code lengths set",
     [](DeflateWriter& W) {
         Lengths code = FullCodeLengthCode();
         code[18] = 0;
         DynamicWith(W, 286, 30, code);
     }},
    {"oversubscribed_code_length_code", "invalid code lengths set",
     [](DeflateWriter& W) { DynamicWith(W, 286, 30, Lengths(19, 4)); }},
    {"code_length_code_of_one_code", "invalid code lengths set",
     [](DeflateWriter& W) {
         W.DynamicHeader(true, 257, 1, CodeOf(19, {{1, 1}}), {});
         W.Out().Bits(0, 32);
     }},
    // No code-length code at all: zlib reads every length as 0, one bit
    // each, and then misses the end-of-block code.
    {"empty_code_length_code", "invalid code -- missing end-of-block",
     [](DeflateWriter& W) {
         W.DynamicHeader(true, 257, 1, Lengths(19, 0), {});
         for (int i = 0; i < 9; ++i)
             W.Out().Bits(0, 30);
     }},

    // ---- the header's counts and the code lengths it sends
    {"literal_codes_287", "too many length or distance symbols",
     [](DeflateWriter& W) { DynamicWith(W, 287, 30, FullCodeLengthCode()); }},
    {"literal_codes_288", "too many length or distance symbols",
     [](DeflateWriter& W) { DynamicWith(W, 288, 30, FullCodeLengthCode()); }},
    {"distance_codes_31", "too many length or distance symbols",
     [](DeflateWriter& W) { DynamicWith(W, 286, 31, FullCodeLengthCode()); }},
    {"distance_codes_32", "too many length or distance symbols",
     [](DeflateWriter& W) { DynamicWith(W, 286, 32, FullCodeLengthCode()); }},
    // A repeat of the length before with none before it: here where the
    // first three lengths, all 0, would be.
    {"repeat_first", "invalid bit length repeat",
     [](DeflateWriter& W) {
         DynamicWith(W, 286, 30, FullCodeLengthCode(), [](auto& Sent) {
             Sent.erase(Sent.begin(), Sent.begin() + 3);
             Sent.insert(Sent.begin(), {16, 0});
         });
     }},
    // Repeats that reach the end of the lengths, and the same a length too
    // far; read up to the end only, the lengths would make valid codes.
    {"repeat_to_the_end", "",
     [](DeflateWriter& W) {
         DistancesSentAs(W, {{18, 15}, {2}, {16, 0}});
     }},
    {"repeat_past_the_end", "invalid bit length repeat",
     [](DeflateWriter& W) {
         DistancesSentAs(W, {{18, 15}, {2}, {2}, {16, 0}});
     }},
    {"zeros_to_the_end", "",
     [](DeflateWriter& W) {
         DistancesSentAs(W, {{2}, {2}, {2}, {2}, {18, 15}});
     }},
    {"zeros_past_the_end", "invalid bit length repeat",
     [](DeflateWriter& W) {
         DistancesSentAs(W, {{2}, {2}, {2}, {2}, {18, 12}, {17, 1}});
     }},
    {"long_zeros_past_the_end", "invalid bit length repeat",
     [](DeflateWriter& W) {
         DistancesSentAs(W, {{2}, {2}, {2}, {2}, {18, 16}});
     }},
    // Repeats run on from the literal/length lengths into the distance
    // ones, and may end exactly at the end.
    {"repeats_into_the_distances", "",
     [](DeflateWriter& W) {
         W.DynamicHeader(true, 258, 4, FullCodeLengthCode(),
                         {{18, 86}, {2}, {18, 127}, {18, 8}, {2}, {16, 3}});  // 97, 255, 256, 257, 0-3
         W.Literals("a\xff");
         W.Match(3, 1);
         W.Match(3, 4);
         W.EndOfBlock();
     }},
    {"missing_end_of_block", "invalid code -- missing end-of-block",
     [](DeflateWriter& W) {
         W.Dynamic(true, CodeOf(257, {{'a', 1}, {'b', 1}}), SomeDistances);
         W.Literals("ab");
     }},

    // ---- symbols that a fixed block's codes have but zlib refuses
    {"distance_code_30", "invalid distance code", FixedSymbols<257, 30>},
    {"distance_code_31", "invalid distance code", FixedSymbols<257, 31>},
    {"length_code_286", "invalid literal/length code", FixedSymbols<286, 0>},
    {"length_code_287", "invalid literal/length code", FixedSymbols<287, 0>},

    // ---- distances: as far back as the output so far, and no farther
    // (after a window of output, every distance is near enough)
    {"distance_as_far_as_the_output", "", MatchAfter<2, 2>},
    {"distance_too_far_back", "invalid distance too far back", MatchAfter<2, 3>},
    {"distance_as_far_as_the_blocks_before", "", MatchAfter<100, 100, true>},
    {"distance_too_far_back_across_blocks", "invalid distance too far back", MatchAfter<100, 101, true>},
    {"farthest_distance", "", MatchAfter<32768, 32768>},
    {"farthest_distance_too_far_back", "invalid distance too far back", MatchAfter<32767, 32768>},

    // ---- block headers
    {"block_type_3", "invalid block type",
     [](DeflateWriter& W) {
         W.BlockHeader(true, 3);
         W.Out().Bits(0, 16);
     }},
    {"stored_length_mismatch", "invalid stored block lengths",
     [](DeflateWriter& W) { W.Stored("abc", true, 1); }},
    {"stored_length_mismatch_high_bit", "invalid stored block lengths",
     [](DeflateWriter& W) { W.Stored("abc", true, 0x8000); }},
    // The data ends after a block that is not the last: cut short.
    {"no_last_block", "",
     [](DeflateWriter& W) {
         W.Fixed(false);
         SomeMatches(W);
         W.EndOfBlock();
     },
     [](const Bytes& D, const Bytes&) { return ZlibHeader() + D; }},

    // ---- the zlib wrapper
    {"method_7", "unknown compression method", FixedBlock,
     [](const Bytes& D, const Bytes& O) { return Reheaded(ZlibWrapped(D, O), 0x77); }},
    {"window_64k", "invalid window size", FixedBlock,
     [](const Bytes& D, const Bytes& O) { return Reheaded(ZlibWrapped(D, O), 0x88); }},
    // zlib does not hold the data to a smaller window that the header
    // declares.
    {"window_256_distance_300", "", MatchAfter<500, 300>,
     [](const Bytes& D, const Bytes& O) { return Reheaded(ZlibWrapped(D, O), 0x08); }},
    {"header_check_wrong", "incorrect header check", FixedBlock,
     [](const Bytes& D, const Bytes& O) {
         Bytes stream = ZlibWrapped(D, O);
         stream[1] = char(stream[1] ^ 1);
         return stream;
     }},
    {"preset_dictionary", "", FixedBlock,
     [](const Bytes& D, const Bytes& O) {
         return Reheaded(ZlibWrapped(D, O), 0x78, 0xa0).insert(2, Bytes("\x12\x34\x56\x78", 4));
     }},
    {"checksum_wrong", "incorrect data check", FixedBlock,
     [](const Bytes& D, const Bytes& O) {
         Bytes stream = ZlibWrapped(D, O);
         stream.back() = char(stream.back() ^ 1);
         return stream;
     }},
    {"trailing_bytes", "", FixedBlock,
     [](const Bytes& D, const Bytes& O) { return ZlibWrapped(D, O) + "trailing"; }},
};

enum class Behind { Nothing, Window };

void PrintTo(Behind Which, std::ostream* Out)
{
    *Out << (Which == Behind::Nothing ? "AtTheStart" : "AfterAWindow");
}

// What every decoder makes of one stream.
class StructureRules : public TestWithParam<std::tuple<Rule, Behind, Engine>> {
protected:
    void SetUp() override
    {
        if (!EngineBuiltIn(std::get<2>(GetParam())))
            GTEST_SKIP() << "the library has no ISA-L";
    }

    // The row's zlib stream, after a fixed block of more than a window's
    // output where asked; From is where the row's own bytes begin.
    Bytes Stream(size_t& From) const
    {
        const auto& [rule, behind, engine] = GetParam();
        DeflateWriter w;
        if (behind == Behind::Window) {
            w.Fixed(false);
            OutputOf(w, 33000);
            w.EndOfBlock();
        }
        From = behind == Behind::Window ? 2 + w.Written().size() - 1 : 0;
        rule.Write(w);
        return rule.Wrap ? rule.Wrap(w.Written(), w.Output()) : ZlibWrapped(w.Written(), w.Output());
    }

    // The threaded and the stepped decompressor, and the check alone on the
    // data after the header, each give zlib's verdict on Stream; with an
    // engine forced, the threaded decompressor alone.
    void ExpectZlibsVerdict(const Bytes& Stream, const Inflated& Zlib)
    {
        const bool forced = std::get<2>(GetParam()) != Engine::Default;
        for (bool threaded : {true, false}) {
            if (forced && !threaded)
                break;
            TMemoryStream source, dest;
            Assign(source, Stream);
            Assign(dest, "stale bytes");
            TZLibThreadedDecompressionStream threads;
            TZLibDecompressionStream steps;
            const int result =
                threaded ? threads.Decompress(&source, &dest) : steps.Decompress(&source, &dest);
            const char* const which = threaded ? "threaded" : "stepped";
            EXPECT_EQ(result, Zlib.Result) << which;
            // Dest is empty on every result but 0, as is zlib's output here.
            EXPECT_TRUE(SameBytes(Zlib.Output, Content(dest))) << which;
            EXPECT_EQ(dest.Position(), 0) << which;
            EXPECT_EQ(source.Position(), 0) << which;
            // The bytes taken, as far as the progress shows them, and the
            // bytes after them.
            if (threaded && Zlib.Result == Z_OK) {
                EXPECT_EQ(threads.GetProgress(), int(Zlib.Used * 100 / Stream.size()));
            }
            if (Zlib.Result == Z_OK) {
                const TZTrailing trailing = threaded ? threads.GetTrailing() : steps.GetTrailing();
                EXPECT_EQ(trailing.Bytes, int64_t(Stream.size() - Zlib.Used)) << which;
            }
        }
        if (forced || Stream.size() < 2)
            return;
        const auto* data = reinterpret_cast<const uint8_t*>(Stream.data()) + 2;
        const size_t size = Stream.size() - 2;
        const Inflated zlib = FRaw.Run(data, size);
        // Whole, and in pieces as of a streamed source.
        for (size_t piece : {size_t(0), size_t(777)})
            for (size_t step : {size_t(1), size_t(16) << 10}) {
                size_t taken = 0;
                const bool passed = piece == 0 ? StructureCheckPasses(data, size, step, taken)
                                               : StructureCheckPassesInPieces(data, size, step, piece, taken);
                const std::string how =
                    "the check, in steps of " + std::to_string(step) + " codes" +
                    (piece == 0 ? "" : ", in pieces of " + std::to_string(piece) + " bytes");
                EXPECT_EQ(passed, zlib.Result == Z_OK) << how;
                if (passed && zlib.Result == Z_OK) {
                    EXPECT_EQ(taken, zlib.Used) << how;
                }
            }
    }

#ifndef _WIN32
    // The threaded decompressor through a pipe, which it keeps in memory
    // to read again.
    void ExpectZlibsVerdictThroughPipe(const Bytes& Stream, const Inflated& Zlib)
    {
        FedPipe pipe(Stream);
        TMemoryStream dest;
        Assign(dest, "stale bytes");
        TZLibThreadedDecompressionStream threads;
        EXPECT_EQ(threads.Decompress(&pipe.Stream(), &dest), Zlib.Result);
        EXPECT_TRUE(SameBytes(Zlib.Output, Content(dest)));
        if (Zlib.Result == Z_OK) {
            EXPECT_EQ(threads.GetTrailing().Bytes, int64_t(Stream.size() - Zlib.Used));
        }
    }
#endif

    RawInflater FRaw;
    Watchdog FWatchdog{"a rule's runs", 120s};
    EngineScope FEngine{std::get<2>(GetParam())};
};

// The stream whole, with bytes after it, and cut short after each of its
// own bytes: every decoder says what zlib says.
TEST_P(StructureRules, EveryDecoderGivesZlibsVerdict)
{
    const auto& [rule, behind, engine] = GetParam();
    size_t from = 0;
    const Bytes stream = Stream(from);
    const Inflated whole = ZlibInflate(stream);
    if (behind == Behind::Nothing) {
        EXPECT_EQ(whole.Message, rule.ZlibSays) << "the row is not what it says";
    }
    const Bytes padded = stream + "sixteen bytes...";
    {
        SCOPED_TRACE("whole");
        ExpectZlibsVerdict(stream, whole);
    }
    {
        SCOPED_TRACE("with bytes after it");
        ExpectZlibsVerdict(padded, ZlibInflate(padded));
    }
#ifndef _WIN32
    for (const Bytes* through : {&stream, &padded}) {
        SCOPED_TRACE(through == &stream ? "whole, through a pipe" : "with bytes after it, through a pipe");
        ExpectZlibsVerdictThroughPipe(*through, ZlibInflate(*through));
    }
#endif
    for (size_t size = from; size < stream.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(stream.size()) + " bytes");
        const Bytes cut = stream.substr(0, size);
        ExpectZlibsVerdict(cut, ZlibInflate(cut));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StructureRules,
                         Combine(ValuesIn(Rules), Values(Behind::Nothing, Behind::Window),
                                 Values(Engine::Default, Engine::Isal, Engine::Zlib)),
                         [](const testing::TestParamInfo<std::tuple<Rule, Behind, Engine>>& Info) {
                             const Engine engine = std::get<2>(Info.param);
                             return std::string(std::get<0>(Info.param).Name) +
                                    (std::get<1>(Info.param) == Behind::Nothing ? "_at_the_start"
                                                                                : "_after_a_window") +
                                    (engine == Engine::Default ? "" : std::string("_") + EngineName(engine));
                         });

// The writer's output is what zlib decodes: the rows that zlib takes are
// the streams they say.
TEST(StructureRuleWriter, ValidRowsDecodeToTheWritersOutput)
{
    for (const Rule& rule : Rules) {
        DeflateWriter w;
        rule.Write(w);
        const Inflated zlib = ZlibInflate(ZlibWrapped(w.Written(), w.Output()));
        if (zlib.Result == Z_OK) {
            EXPECT_TRUE(SameBytes(w.Output(), zlib.Output)) << rule.Name;
        }
    }
}

// ---- after more output than one whole-buffer call takes

// The rows where libdeflate or ISA-L differ from zlib, or could: each
// after more than ZThreadedWholeLimit of output, where the threaded
// decompressor decodes with ISA-L by default, whole (a small source) or
// streamed (a stored one, larger than the limit itself).
const char* const LargeRows[] = {
    "fixed",
    "window_64k",
    "header_check_wrong",
    "preset_dictionary",
    "checksum_wrong",
    "trailing_bytes",
    "incomplete_literal_code",
    "incomplete_distance_code",
    "literal_codes_287",
    "distance_codes_31",
    "distance_code_30",
    "length_code_286",
    "missing_end_of_block",
    "block_type_3",
    "stored_length_mismatch",
    "no_last_block",
};

enum class Before { Compressed, Stored };

void PrintTo(Before Which, std::ostream* Out)
{
    *Out << (Which == Before::Compressed ? "Compressed" : "Stored");
}

const Rule& RuleNamed(const std::string& Name)
{
    for (const Rule& rule : Rules)
        if (Name == rule.Name)
            return rule;
    throw std::invalid_argument("no row " + Name);
}

class LargeStructureRules : public TestWithParam<std::tuple<const char*, Before>> {};

// The row after the output, whole, with bytes after it and cut short in
// its own bytes and in the trailer: the threaded decompressor says what
// zlib says.
TEST_P(LargeStructureRules, TheThreadedRunGivesZlibsVerdict)
{
    const auto& [name, before] = GetParam();
    Watchdog watchdog("a large row's runs", 300s);
    const Rule& rule = RuleNamed(name);
    const int large = int(ZThreadedWholeLimit) + (1 << 20);
    DeflateWriter w;
    if (before == Before::Compressed) {
        w.Fixed(false);
        OutputOf(w, large);
        w.EndOfBlock();
    } else {
        for (int left = large; left > 0; left -= 65535)
            w.Stored(Bytes(size_t(std::min(left, 65535)), 's'), false);
    }
    const size_t from = 2 + w.Written().size() - 1;
    rule.Write(w);
    const Bytes stream =
        rule.Wrap ? rule.Wrap(w.Written(), w.Output()) : ZlibWrapped(w.Written(), w.Output());
    ASSERT_GT(w.Output().size(), size_t(ZThreadedWholeLimit));
    const std::pair<const char*, Bytes> cases[] = {
        {"whole", stream},
        {"with bytes after it", stream + "sixteen bytes..."},
        {"cut in the row", stream.substr(0, from + (stream.size() - from) / 2)},
        {"cut in the trailer", stream.substr(0, stream.size() - 2)},
    };
    for (const auto& [what, bytes] : cases) {
        const Inflated zlib = ZlibInflate(bytes);
        TMemoryStream source, dest;
        Assign(source, bytes);
        Assign(dest, "stale bytes");
        TZLibThreadedDecompressionStream threaded;
        EXPECT_EQ(threaded.Decompress(&source, &dest), zlib.Result) << what;
        EXPECT_TRUE(SameBytes(zlib.Output, Content(dest))) << what;
        EXPECT_EQ(source.Position(), 0) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Large, LargeStructureRules,
                         Combine(ValuesIn(LargeRows), Values(Before::Compressed, Before::Stored)),
                         [](const testing::TestParamInfo<std::tuple<const char*, Before>>& Info) {
                             return std::string(std::get<0>(Info.param)) +
                                    (std::get<1>(Info.param) == Before::Compressed ? "_after_compressed"
                                                                                   : "_after_stored");
                         });

// Real streams of many blocks, fed to the check in pieces of every kind of
// size (as the decompressor feeds it a source it streams), whole and with
// a bit flipped: the check says what zlib says, with the same bytes taken,
// wherever the pieces cut the blocks and codes.
TEST(StructureCheckInPieces, RealStreamsGiveZlibsVerdict)
{
    Watchdog watchdog("the check in pieces", 120s);
    const Bytes text = RealText(size_t(1) << 20);
    RawInflater raw;
    for (int level : {0, 1, 6}) {
        Bytes stream = ZlibCompress(text.substr(0, level == 0 ? 300000 : text.size()), level);
        for (bool damaged : {false, true}) {
            if (damaged)
                stream[stream.size() / 2] = char(stream[stream.size() / 2] ^ 0x10);
            const auto* data = reinterpret_cast<const uint8_t*>(stream.data()) + 2;
            const size_t size = stream.size() - 2;
            const Inflated zlib = raw.Run(data, size);
            for (size_t piece : {size_t(1), size_t(1000), size_t(4099), size_t(256) << 10}) {
                size_t taken = 0;
                const bool passed = StructureCheckPassesInPieces(data, size, size_t(16) << 10, piece, taken);
                const std::string what = "level " + std::to_string(level) + (damaged ? ", damaged" : "") +
                                         ", pieces of " + std::to_string(piece);
                EXPECT_EQ(passed, zlib.Result == Z_OK) << what;
                if (passed && zlib.Result == Z_OK) {
                    EXPECT_EQ(taken, zlib.Used) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tztest
