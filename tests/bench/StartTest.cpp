// "Start": the timed round trip of raw.dat into Ziped.dat and UnZiped.dat.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include <QLabel>
#include <QRegularExpression>

#include "BenchFixture.h"

namespace fs = std::filesystem;

namespace {

// A file path as a test name: letters and digits kept, the rest "_".
std::string TestNameOf(std::string Path)
{
    for (char& C : Path)
        if (!std::isalnum(static_cast<unsigned char>(C)))
            C = '_';
    return Path;
}

bool IsSeconds(const QString& Caption)
{
    static const QRegularExpression Fixed6(QStringLiteral("^[0-9]+\\.[0-9]{6}$"));
    return Fixed6.match(Caption).hasMatch();
}

std::string Inflated(const std::string& ZlibStream, size_t ExpectedSize)
{
    std::string Out(ExpectedSize, '\0');
    uLongf OutSize = static_cast<uLongf>(Out.size());
    const int Result =
        uncompress(reinterpret_cast<Bytef*>(Out.data()), &OutSize,
                   reinterpret_cast<const Bytef*>(ZlibStream.data()), static_cast<uLong>(ZlibStream.size()));
    EXPECT_EQ(Result, Z_OK);
    Out.resize(OutSize);
    return Out;
}

// Ziped.dat is a level-3 zlib stream of Raw, UnZiped.dat equals Raw.
void ExpectRoundTripFiles(const std::string& Raw)
{
    const std::string Ziped = tztest::ReadFile("Ziped.dat");
    ASSERT_GE(Ziped.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(Ziped[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(Ziped[1]), 0x5E);
    const uLong Adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Raw.data()),
                                static_cast<uInt>(Raw.size()));
    const std::string Trailer = Ziped.substr(Ziped.size() - 4);
    for (int Byte = 0; Byte < 4; ++Byte)
        EXPECT_EQ(static_cast<unsigned char>(Trailer[Byte]), (Adler >> (24 - 8 * Byte)) & 0xFF)
            << "Adler-32 byte " << Byte;
    EXPECT_TRUE(Inflated(Ziped, Raw.size()) == Raw) << "Ziped.dat does not inflate to raw.dat";
    EXPECT_TRUE(tztest::ReadFile("UnZiped.dat") == Raw) << "UnZiped.dat differs from raw.dat";
}

void ExpectLabelsOfARoundTrip(TForm1* Form)
{
    EXPECT_TRUE(IsSeconds(Form->Label1->text())) << Form->Label1->text().toStdString();
    EXPECT_TRUE(IsSeconds(Form->Label2->text())) << Form->Label2->text().toStdString();
    EXPECT_EQ(Form->Label3->text().toStdString(), zlibVersion());
    for (QLabel* Value : {Form->Label1, Form->Label2, Form->Label3})
        EXPECT_GE(Value->width(), Value->fontMetrics().horizontalAdvance(Value->text()))
            << "label not widened to its text";
}

class StartOnCorpusFile : public BenchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StartOnCorpusFile, WritesBothFilesAndShowsTimesAndVersion)
{
    CORPUS_BYTES_OR_SKIP(Raw, GetParam());
    WriteRaw(Raw);
    Click(Form->Button1);

    EXPECT_TRUE(Errors.empty()) << Errors.front();
    ExpectRoundTripFiles(Raw);
    ExpectLabelsOfARoundTrip(Form);
    EXPECT_EQ(tztest::ReadFile("raw.dat"), Raw) << "raw.dat is left as it was";
}

INSTANTIATE_TEST_SUITE_P(Corpora, StartOnCorpusFile,
                         ::testing::Values("artificial/a.txt", "canterbury/alice29.txt",
                                           "artificial/random.txt", "calgary/pic"),
                         [](const auto& Info) { return TestNameOf(Info.param); });

TEST_F(BenchTest, StartTwiceReplacesFilesAndLabels)
{
    CORPUS_BYTES_OR_SKIP(First, "canterbury/alice29.txt");
    CORPUS_BYTES_OR_SKIP(Second, "calgary/paper5");
    WriteRaw(First);
    Click(Form->Button1);
    for (QLabel* Value : {Form->Label1, Form->Label2, Form->Label3})
        Value->setText("stale");

    WriteRaw(Second);
    Click(Form->Button1);

    EXPECT_TRUE(Errors.empty());
    ExpectRoundTripFiles(Second);
    ExpectLabelsOfARoundTrip(Form);
}

TEST_F(BenchTest, StartOnEmptyRawDatChangesNothing)
{
    WriteRaw("");
    tztest::WriteFile("Ziped.dat", "old");
    TScriptedPump Pump;
    Click(Form->Button1);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Pump.Calls(), 0) << "no run";
    EXPECT_EQ(tztest::ReadFile("Ziped.dat"), "old");
    EXPECT_FALSE(fs::exists("UnZiped.dat"));
    for (QLabel* Value : {Form->Label1, Form->Label2, Form->Label3})
        EXPECT_TRUE(Value->text().isEmpty());
}

TEST_F(BenchTest, StartWithoutRawDatShowsTheOpenError)
{
    Click(Form->Button1);

    EXPECT_EQ(Errors, std::vector<std::string>{"Cannot open file raw.dat."});
    EXPECT_FALSE(fs::exists("Ziped.dat"));
    EXPECT_FALSE(fs::exists("UnZiped.dat"));
    EXPECT_TRUE(Form->Label3->text().isEmpty());
}

// An output that cannot be created stops the handler at that step.
struct TBlockedOutput {
    const char* Blocked;
    const char* Error;
    bool ZipedWritten;
};

class StartWithBlockedOutput : public BenchTest, public ::testing::WithParamInterface<TBlockedOutput> {};

TEST_P(StartWithBlockedOutput, ShowsTheCreateErrorAndStopsThere)
{
    CORPUS_BYTES_OR_SKIP(Raw, "calgary/paper5");
    WriteRaw(Raw);
    fs::create_directory(GetParam().Blocked);
    Click(Form->Button1);

    EXPECT_EQ(Errors, std::vector<std::string>{GetParam().Error});
    EXPECT_TRUE(IsSeconds(Form->Label1->text())) << "labels already set keep their text";
    EXPECT_EQ(Form->Label3->text().toStdString(), zlibVersion());
    if (GetParam().ZipedWritten) {
        EXPECT_TRUE(IsSeconds(Form->Label2->text()));
        EXPECT_EQ(Inflated(tztest::ReadFile("Ziped.dat"), Raw.size()), Raw);
    } else {
        EXPECT_TRUE(Form->Label2->text().isEmpty());
        EXPECT_FALSE(fs::exists("UnZiped.dat"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StartWithBlockedOutput,
    ::testing::Values(TBlockedOutput{"Ziped.dat", "Cannot create file Ziped.dat.", false},
                      TBlockedOutput{"UnZiped.dat", "Cannot create file UnZiped.dat.", true}),
    [](const auto& Info) { return TestNameOf(Info.param.Blocked); });

// Makes the locales built for the tests available; restores the "C" locale
// and the search path on every way out.
class TTestLocales {
public:
    TTestLocales()
    {
        if (fs::exists(BENCH_LOCALES))
            setenv("LOCPATH", BENCH_LOCALES, 1);
    }
    ~TTestLocales()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
};

TEST_F(BenchTest, TimesUseAFullStopUnderADecimalCommaLocale)
{
    CORPUS_BYTES_OR_SKIP(Raw, "canterbury/alice29.txt");
    TTestLocales Locales;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    char Probe[16];
    std::snprintf(Probe, sizeof Probe, "%f", 0.5);
    ASSERT_STREQ(Probe, "0,500000") << "the locale has no decimal comma";

    WriteRaw(Raw);
    Click(Form->Button1);
    ExpectLabelsOfARoundTrip(Form);
}

}  // namespace
