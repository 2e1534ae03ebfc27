#include "Main.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>

#include "TZLIB.h"

TForm1* Form1 = nullptr;
bool StressEnabled = false;

namespace {
constexpr int CompressionLevel = 3;
const char* const RawFileName = "raw.dat";
const char* const ZipedFileName = "Ziped.dat";
const char* const UnZipedFileName = "UnZiped.dat";

// The high-resolution counter: steady_clock ticks and their frequency.
int64_t CounterFrequency()
{
    using Period = std::chrono::steady_clock::period;
    return Period::den / Period::num;
}

int64_t Counter()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Ticks as seconds, "%f" style (six decimals, a "." whatever the locale).
std::string FormatSeconds(int64_t Ticks, int64_t Frequency)
{
    // Both conversions are exact in extended precision; the quotient is
    // rounded once to a double.
    const double Seconds =
        static_cast<double>(static_cast<long double>(Ticks) / static_cast<long double>(Frequency));
    char Text[400];  // room for the widest double in fixed notation
    const auto Result = std::to_chars(Text, Text + sizeof Text, Seconds, std::chars_format::fixed, 6);
    return std::string(Text, Result.ptr);
}

// What one click works with. The members are released in reverse order:
// decompressor, compressor, source, destination.
struct TRoundTripObjects {
    std::unique_ptr<TMemoryStream> Dest;
    std::unique_ptr<TMemoryStream> Source;
    std::unique_ptr<TZLibCompressionStream> Compressor;
    std::unique_ptr<TZLibDecompressionStream> Decompressor;

    // Loads raw.dat into Source; when it holds any bytes, creates the other
    // three objects and returns true.
    bool Load()
    {
        Source = std::make_unique<TMemoryStream>();
        Source->LoadFromFile(RawFileName);
        if (Source->Size() == 0)
            return false;
        Dest = std::make_unique<TMemoryStream>();
        Compressor = std::make_unique<TZLibCompressionStream>();
        Decompressor = std::make_unique<TZLibDecompressionStream>();
        return true;
    }
};
}  // namespace

TForm1::TForm1()
{
    setupUi(this);
    setObjectName(QStringLiteral("Form1"));
    FinishDesign();
    OnClick(Button1, &TForm1::Button1Click);
    OnClick(Button2, &TForm1::Button2Click);
}

void TForm1::Button1Click(TObject*)
{
    TRoundTripObjects Objects;
    if (!Objects.Load())
        return;
    SetCaption(Label3, Objects.Compressor->GetVersion());
    const int64_t Frequency = CounterFrequency();

    int64_t Start = Counter();
    Objects.Compressor->Compress(Objects.Source.get(), Objects.Dest.get(), CompressionLevel);
    int64_t Stop = Counter();
    SetCaption(Label1, FormatSeconds(Stop - Start, Frequency));
    Objects.Dest->SaveToFile(ZipedFileName);

    Objects.Source->Clear();
    Start = Counter();
    Objects.Decompressor->Decompress(Objects.Dest.get(), Objects.Source.get());
    Stop = Counter();
    SetCaption(Label2, FormatSeconds(Stop - Start, Frequency));
    Objects.Source->SaveToFile(UnZipedFileName);
}

void TForm1::Button2Click(TObject*)
{
    TRoundTripObjects Objects;
    if (!Objects.Load())
        return;
    StressEnabled = !StressEnabled;
    Button2->setText(StressEnabled ? QStringLiteral("Stress Enable") : QStringLiteral("Stress Disable"));
    while (StressEnabled) {
        Objects.Compressor->Compress(Objects.Source.get(), Objects.Dest.get(), CompressionLevel);
        Objects.Decompressor->Decompress(Objects.Dest.get(), Objects.Source.get());
    }
}
