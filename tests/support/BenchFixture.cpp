/*
 * Puts a fresh application, form and temporary working directory in place for one test, then
 * restores the old application pointer and directory. TScriptedPump hangs its own callback on the
 * message pump, so scheduled actions run in the middle of a codec run and may start nested ones.
 * FDepths gets one entry per call and so gives both the call's number and its depth.
 */
#include "BenchFixture.h"

#include <algorithm>

#include <QApplication>
#include <QTest>

#include "QtMessagePump.h"

namespace fs = std::filesystem;

void BenchTest::SetUp()
{
    FOldDirectory = fs::current_path();
    FDirectory = std::make_unique<tztest::TempDir>();
    fs::current_path(FDirectory->Path());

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
    // Leave the directory before its TempDir is destroyed.
    fs::current_path(FOldDirectory);
    FDirectory.reset();
}

void BenchTest::Click(QAbstractButton* Button)
{
    QTest::mouseClick(Button, Qt::LeftButton);
}

TScriptedPump::TScriptedPump() : FScope([this] { Pump(); }, &InstallQtMessagePump) {}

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
    // Taken before the actions run, since a nested run adds calls and moves the count on.
    const int Call = Calls();
    // Equality reports a runaway loop once, not on each later call.
    if (Call == MaxCalls) {
        ADD_FAILURE() << "stress loop still running after " << MaxCalls << " pump calls";
        StressEnabled = false;
    }
    if (auto Scheduled = FActions.find(Call); Scheduled != FActions.end())
        for (auto& Action : Scheduled->second)
            Action();
    QCoreApplication::processEvents();
}
