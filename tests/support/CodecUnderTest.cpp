/*
 * Runs any of the four codec classes through one virtual interface. The constructor picks the
 * class from the kind and wraps it in a Held, which reaches the codec through overloads that even
 * out the differences in method name and in what can be observed. A caller feeds Input() to Run
 * and hands the result to RightOutput, which judges it by the kind. The material is kept by
 * reference, so it must outlive the object.
 */
#include "CodecUnderTest.h"

#include <map>
#include <mutex>
#include <tuple>

#include "Data.h"
#include "Zlib.h"

namespace tztest {

namespace {

// The one call that differs between the classes: Compress or Decompress.
int RunCodec(TZLibCompressionStream& Codec, TStream* Source, TStream* Dest, int Level)
{
    return Codec.Compress(Source, Dest, Level);
}

// The level is dropped here; taking it anyway lets Held make the same call for both directions.
int RunCodec(TZLibDecompressionStream& Codec, TStream* Source, TStream* Dest, int)
{
    return Codec.Decompress(Source, Dest);
}

int RunCodec(TZLibThreadedCompressionStream& Codec, TStream* Source, TStream* Dest, int Level)
{
    return Codec.Compress(Source, Dest, Level);
}

int RunCodec(TZLibThreadedDecompressionStream& Codec, TStream* Source, TStream* Dest, int)
{
    return Codec.Decompress(Source, Dest);
}

// Only an instrumented object shows its zlib record.
template <class Codec>
bool StateEndedOf(const Instrumented<Codec>& Object)
{
    return Object.StateEnded();
}

// For an Instrumented object the template above is the closer match, so this overload takes the
// others. Answering true lets a shared check such as ExpectCleanRun pass where there is no record
// to look at.
bool StateEndedOf(const TObject&)
{
    return true;
}

template <class Codec>
ZHeap* HeapOf(Instrumented<Codec>& Object)
{
    return &Object.Heap;
}

ZHeap* HeapOf(TObject&)
{
    return nullptr;
}

}  // namespace

std::string CodecName(CodecKind Kind)
{
    return (Kind.Of == Family::Stepped ? "Stepped" : "Threaded") + DirectionName(Kind.Way);
}

std::string DirectionName(Direction Way)
{
    return Way == Direction::Compress ? "Compress" : "Decompress";
}

void PrintTo(CodecKind Kind, std::ostream* Out)
{
    *Out << CodecName(Kind);
}

void PrintTo(Direction Way, std::ostream* Out)
{
    *Out << DirectionName(Way);
}

// Members are initialised in the order the struct declares them, so Text is filled before Packed
// is compressed from it. By then Data has been moved from, which is why Text is the one
// compressed.
RunMaterial::RunMaterial(Bytes Data, int AtLevel)
    : Text(std::move(Data)), Level(AtLevel), Packed(ZlibCompress(Text, AtLevel))
{}

const RunMaterial& TextMaterial(size_t Size, uint32_t Seed, int Level)
{
    static std::mutex lock;
    static std::map<std::tuple<size_t, uint32_t, int>, std::unique_ptr<RunMaterial>> made;
    const std::lock_guard<std::mutex> hold(lock);
    // A new key gets a null pointer, which marks the material as not yet made. The lock is held
    // while it is made, so threads asking for the same key share one object, and later insertions
    // do not move it, so references handed out stay valid.
    auto& material = made[{Size, Seed, Level}];
    if (!material)
        material = std::make_unique<RunMaterial>(CompressibleData(Size, Seed), Level);
    return *material;
}

class CodecUnderTest::Object {
public:
    // The owning unique_ptr deletes a Held through this base, so the destructor must be virtual.
    virtual ~Object() = default;
    virtual int Run(TStream* Source, TStream* Dest, int Level) = 0;
    virtual std::atomic<bool>& Cancel() = 0;
    virtual int GetProgress() = 0;
    virtual const char* GetVersion() = 0;
    virtual bool ZlibStateEnded() const = 0;
    virtual ZHeap* Heap() = 0;
};

template <class Codec>
class CodecUnderTest::Held : public CodecUnderTest::Object {
public:
    // Passes the worker count on to the threaded compressor; the other classes are built without
    // arguments.
    template <class... Args>
    explicit Held(Args... Arguments) : FCodec(Arguments...)
    {}

    int Run(TStream* Source, TStream* Dest, int Level) override
    {
        return RunCodec(FCodec, Source, Dest, Level);
    }
    std::atomic<bool>& Cancel() override { return FCodec.FCancel; }
    int GetProgress() override { return FCodec.GetProgress(); }
    const char* GetVersion() override { return FCodec.GetVersion(); }
    bool ZlibStateEnded() const override { return StateEndedOf(FCodec); }
    ZHeap* Heap() override { return HeapOf(FCodec); }

private:
    Codec FCodec;
};

CodecUnderTest::CodecUnderTest(CodecKind Kind, const RunMaterial& Material, int Threads)
    : FKind(Kind), FMaterial(Material)
{
    if (Kind.Of == Family::Threaded && Kind.Way == Direction::Compress)
        FObject = std::make_unique<Held<TZLibThreadedCompressionStream>>(Threads);
    else if (Kind.Of == Family::Threaded)
        FObject = std::make_unique<Held<TZLibThreadedDecompressionStream>>();
    else if (Kind.Way == Direction::Compress)
        FObject = std::make_unique<Held<TestCompressor>>();
    else
        FObject = std::make_unique<Held<TestDecompressor>>();
}

// Defined here, where Object is complete: unique_ptr cannot delete the type that the header merely
// declares.
CodecUnderTest::~CodecUnderTest() = default;

const Bytes& CodecUnderTest::Input() const
{
    return Compresses() ? FMaterial.Text : FMaterial.Packed;
}

int CodecUnderTest::Run(TStream* Source, TStream* Dest)
{
    return Run(Source, Dest, FMaterial.Level);
}

int CodecUnderTest::Run(TStream* Source, TStream* Dest, int Level)
{
    return FObject->Run(Source, Dest, Level);
}

::testing::AssertionResult CodecUnderTest::RightOutput(const Bytes& Output) const
{
    if (!Compresses())
        return SameBytes(FMaterial.Text, Output);
    // Packed was made at the material's level, so this byte comparison fits a run at that level;
    // another level may give different bytes for the same text.
    if (FKind.Of == Family::Stepped)
        return SameBytes(FMaterial.Packed, Output);
    const Inflated restored = ZlibInflate(Output);
    if (restored.Result != Z_OK)
        return ::testing::AssertionFailure() << "zlib's inflate refuses the output: " << restored.Result;
    return SameBytes(FMaterial.Text, restored.Output);
}

void CodecUnderTest::ExpectCleanRun()
{
    TMemoryStream source, dest;
    Assign(source, Input());
    // A failure returns from this function, so the output of a failed run is not judged, but the
    // calling test goes on.
    ASSERT_EQ(Run(&source, &dest), Z_OK);
    EXPECT_FALSE(Cancel());
    EXPECT_TRUE(RightOutput(Content(dest)));
    EXPECT_TRUE(ZlibStateEnded());
}

std::atomic<bool>& CodecUnderTest::Cancel()
{
    return FObject->Cancel();
}

int CodecUnderTest::GetProgress()
{
    return FObject->GetProgress();
}

const char* CodecUnderTest::GetVersion()
{
    return FObject->GetVersion();
}

bool CodecUnderTest::ZlibStateEnded() const
{
    return FObject->ZlibStateEnded();
}

ZHeap* CodecUnderTest::Heap()
{
    return FObject->Heap();
}

}  // namespace tztest
