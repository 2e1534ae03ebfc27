/*
 * Gives each test a fresh, randomly named working directory and its own application with one open
 * form, so relative names such as raw.dat never reach files of another test. Errors the
 * application reports are collected in ErrorTitles and Errors. TScriptedPump takes the place of
 * the codec's message pump, numbers its calls, and runs the actions scheduled for a number before
 * letting Qt process events.
 */
#include "BenchFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <QApplication>
#include <QTest>

#include "MessagePump.h"
#include "QtMessagePump.h"

namespace fs = std::filesystem;

std::string ReadFileBytes(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

void WriteFileBytes(const fs::path& Path, const std::string& Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

fs::path CorpusPath(const std::string& RelativePath)
{
    return fs::path(TZLIB_CORPORA) / RelativePath;
}

void BenchTest::SetUp()
{
    FOldDirectory = fs::current_path();
    std::random_device Random;
    FDirectory = fs::temp_directory_path() / ("tzbench-test-" + std::to_string(Random()));
    fs::create_directory(FDirectory);
    fs::current_path(FDirectory);

    StressEnabled = false;
    FOldApplication = Application;
    FApplication = std::make_unique<TApplication>();
    Application = FApplication.get();
    Application->Initialize();
    Application->SetErrorDisplay([this](const std::string& Title, const std::string& Text) {
        ErrorTitles.push_back(Title);
        Errors.push_back(Text);
    });
    Application->CreateForm(&Form1);
    Form = Form1;
    Form->show();
}

void BenchTest::TearDown()
{
    FApplication.reset();
    Application = FOldApplication;
    Form1 = nullptr;
    StressEnabled = false;
    // Leave the directory before deleting it, since some systems refuse to remove a current
    // directory.
    fs::current_path(FOldDirectory);
    fs::remove_all(FDirectory);
}

void BenchTest::Click(QAbstractButton* Button)
{
    QTest::mouseClick(Button, Qt::LeftButton);
}

TScriptedPump::TScriptedPump()
{
    SetMessagePump([this] { Pump(); });
}

TScriptedPump::~TScriptedPump()
{
    // The installed pump holds a bare this, so it must be replaced before the object is gone.
    InstallQtMessagePump();
}

int TScriptedPump::MaxDepth() const
{
    return FDepths.empty() ? 0 : *std::max_element(FDepths.begin(), FDepths.end());
}

void TScriptedPump::Pump()
{
    struct TDepth {
        int& Depth;
        explicit TDepth(int& D) : Depth(++D) {}
        ~TDepth() { --Depth; }
    } Nesting(FDepth);  // also when an action throws
    FDepths.push_back(FDepth);
    // Read after the push, so the first call is number 1; calls nested in an action take the
    // numbers that follow.
    const int Call = Calls();
    // Testing for equality reports a runaway loop once; clearing the flag lets that loop end.
    if (Call == MaxCalls) {
        ADD_FAILURE() << "stress loop still running after " << MaxCalls << " pump calls";
        StressEnabled = false;
    }
    if (auto Scheduled = FActions.find(Call); Scheduled != FActions.end())
        for (auto& Action : Scheduled->second)
            Action();
    QCoreApplication::processEvents();
}
