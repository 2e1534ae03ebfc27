// "Start": the timed round trip of raw.dat into Ziped.dat and UnZiped.dat.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include <QLabel>
#include <QRegularExpression>

#include "BenchFixture.h"
#include "Data.h"
#include "Zlib.h"

namespace fs = std::filesystem;

namespace {

bool IsSeconds(const QString& Caption)
{
    // Digits, a full stop and exactly six decimals: "0.012345" matches, while "0,012345" and
    // "0.0123" do not.
    static const QRegularExpression Fixed6(QStringLiteral("^[0-9]+\\.[0-9]{6}$"));
    return Fixed6.match(Caption).hasMatch();
}

// Ziped.dat is the codec's level-3 stream of Raw, UnZiped.dat equals Raw.
// (The codec's tests own what that stream holds.)
void ExpectRoundTripFiles(const std::string& Raw)
{
    EXPECT_TRUE(tztest::SameBytes(tztest::Compressed(Raw, 3), tztest::ReadFile("Ziped.dat")))
        << "Ziped.dat is not the level-3 stream of raw.dat";
    // Compared inside EXPECT_TRUE, so that a mismatch prints the message and not the whole
    // contents of both files.
    EXPECT_TRUE(tztest::ReadFile("UnZiped.dat") == Raw) << "UnZiped.dat differs from raw.dat";
}

void ExpectLabelsOfARoundTrip(TForm1* Form)
{
    EXPECT_TRUE(IsSeconds(Form->Label1->text())) << Utf8String(Form->Label1->text());
    EXPECT_TRUE(IsSeconds(Form->Label2->text())) << Utf8String(Form->Label2->text());
    EXPECT_EQ(Utf8String(Form->Label3->text()), zlibVersion());
    // Qt cuts off label text that is wider than the label, so each width must cover the text it
    // now holds.
    for (QLabel* Value : {Form->Label1, Form->Label2, Form->Label3})
        EXPECT_GE(Value->width(), Value->fontMetrics().horizontalAdvance(Value->text()))
            << "label not widened to its text";
}

struct TRawInput {
    const char* Name;
    // A function and not a string, so that an input is built or read only when its test runs, not
    // when the cases are registered.
    std::string (*Make)();
};

void PrintTo(const TRawInput& Input, std::ostream* Out)
{
    *Out << Input.Name;
}

class StartOnRealInput : public BenchTest, public ::testing::WithParamInterface<TRawInput> {};

TEST_P(StartOnRealInput, WritesBothFilesAndShowsTimesAndVersion)
{
    const std::string Raw = GetParam().Make();
    WriteRaw(Raw);
    Click(Form->Button1);

    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    ExpectRoundTripFiles(Raw);
    ExpectLabelsOfARoundTrip(Form);
    EXPECT_EQ(tztest::ReadFile("raw.dat"), Raw) << "raw.dat is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StartOnRealInput,
    ::testing::Values(TRawInput{"OneByte", [] { return std::string("a"); }},
                      TRawInput{"Text", [] { return tztest::RealText(150000); }},
                      TRawInput{"Random", [] { return tztest::RandomData(100000); }},
                      TRawInput{"SharedLibrary",
                                [] { return tztest::ReadRealFile(tztest::SystemFile("system/libz.so")); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BenchTest, StartTwiceReplacesFilesAndLabels)
{
    const std::string First = tztest::RealText(150000);
    // Shorter than the first input, so an output file that was overwritten without being truncated
    // would keep a tail of the first run and differ.
    const std::string Second = tztest::RealText(12000);
    WriteRaw(First);
    Click(Form->Button1);
    // The version text is the same in both runs, so only a placeholder can show that the second
    // run sets the labels again.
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
    // Old contents show that the file is neither rewritten nor truncated; a check for existence
    // could not tell.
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

// No raw.dat, then raw.dat a link to a file that is gone (which the menu's
// launcher leaves to the user).
TEST_F(BenchTest, StartWithoutRawDatShowsTheOpenError)
{
    // The order matters: the first pass needs raw.dat to be absent, and the link made in the
    // second stays for the check after the loop. Errors are cleared so that each pass expects
    // exactly one.
    for (bool DanglingLink : {false, true}) {
        SCOPED_TRACE(DanglingLink ? "raw.dat a dangling link" : "no raw.dat");
        Errors.clear();
        if (DanglingLink)
            fs::create_symlink("gone.dat", "raw.dat");

        Click(Form->Button1);

        EXPECT_EQ(Errors, std::vector<std::string>{"Cannot open file raw.dat."});
        EXPECT_FALSE(fs::exists("Ziped.dat"));
        EXPECT_FALSE(fs::exists("UnZiped.dat"));
        EXPECT_TRUE(Form->Label3->text().isEmpty());
    }
    // is_symlink looks at the link itself, where exists would follow it to the missing target and
    // say false.
    EXPECT_TRUE(fs::is_symlink("raw.dat")) << "the link was replaced";
}

// An output that cannot be created stops the handler at that step.
struct TBlockedOutput {
    const char* Blocked;
    const char* Error;
    bool ZipedWritten;
};

void PrintTo(const TBlockedOutput& Case, std::ostream* Out)
{
    *Out << Case.Blocked << " blocked";
}

class StartWithBlockedOutput : public BenchTest, public ::testing::WithParamInterface<TBlockedOutput> {};

TEST_P(StartWithBlockedOutput, ShowsTheCreateErrorAndStopsThere)
{
    const std::string Raw = tztest::RealText(12000);
    WriteRaw(Raw);
    // A directory of the same name makes creating the file fail, whatever rights the user running
    // the tests has.
    fs::create_directory(GetParam().Blocked);
    Click(Form->Button1);

    // The checks fix the order of the handler's steps. Label1 and Label3 are set by the time
    // creating Ziped.dat fails, while Label2 is still empty. When UnZiped.dat fails, Label2 is set
    // too and Ziped.dat is complete.
    EXPECT_EQ(Errors, std::vector<std::string>{GetParam().Error});
    EXPECT_TRUE(IsSeconds(Form->Label1->text())) << "labels already set keep their text";
    EXPECT_EQ(Utf8String(Form->Label3->text()), zlibVersion());
    if (GetParam().ZipedWritten) {
        EXPECT_TRUE(IsSeconds(Form->Label2->text()));
        EXPECT_TRUE(tztest::SameBytes(tztest::Compressed(Raw, 3), tztest::ReadFile("Ziped.dat")));
    } else {
        EXPECT_TRUE(Form->Label2->text().isEmpty());
        EXPECT_FALSE(fs::exists("UnZiped.dat"));
    }
}

// GoogleTest allows only letters, digits and underscores in test names, so the dot in the file
// name has to be converted.
INSTANTIATE_TEST_SUITE_P(
    Outputs, StartWithBlockedOutput,
    ::testing::Values(TBlockedOutput{"Ziped.dat", "Cannot create file Ziped.dat.", false},
                      TBlockedOutput{"UnZiped.dat", "Cannot create file UnZiped.dat.", true}),
    [](const auto& Info) { return tztest::AsTestName(Info.param.Blocked); });

// Makes the locales built for the tests available; restores the "C" locale
// and the search path on every way out.
class TTestLocales {
public:
    TTestLocales()
    {
        // Without the built locales the search path is left alone, and setlocale looks among those
        // of the system.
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
    const std::string Raw = tztest::RealText(150000);
    // Must come before setlocale, which reads LOCPATH. Its destructor also runs when the test
    // skips or an assertion returns early, so the comma locale does not leak into later tests.
    TTestLocales Locales;
    // setlocale returns null for an unknown name, and systems spell the encoding differently, so
    // both forms are tried.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    // Makes sure the C library really prints a comma now; otherwise the label check would pass
    // without testing anything. "0,500000" and its terminator take 9 of the 16 bytes.
    char Probe[16];
    std::snprintf(Probe, sizeof Probe, "%f", 0.5);
    ASSERT_STREQ(Probe, "0,500000") << "the locale has no decimal comma";

    WriteRaw(Raw);
    Click(Form->Button1);
    ExpectLabelsOfARoundTrip(Form);
}

}  // namespace
