// A fresh application and main form per test, in an empty working directory,
// with a recorder in place of the error box; and a message pump that clicks
// at chosen steps of a run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "Files.h"
#include "Forms.h"
#include "Main.h"
#include "Pump.h"
#include "RealFiles.h"

class BenchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A real mouse click on the button; returns when its handler has.
    static void Click(QAbstractButton* Button);

    void WriteRaw(const std::string& Bytes) { tztest::WriteFile("raw.dat", Bytes); }

    std::vector<std::string> Errors;  // error box texts, in order
    std::vector<std::string> ErrorTitles;
    TForm1* Form = nullptr;

private:
    std::filesystem::path FOldDirectory;
    std::unique_ptr<tztest::TempDir> FDirectory;
    TApplication* FOldApplication = nullptr;
    std::unique_ptr<TApplication> FApplication;
};

// Replaces the Qt pump for its lifetime (and puts it back after). Its N-th call (counting from 1,
// over all runs, nested or not) first runs the actions scheduled for N, then
// dispatches Qt events as the real pump does. It records the nesting depth
// of every call (1 for a call from a run started by a plain click) and ends
// a runaway stress loop after MaxCalls.
class TScriptedPump {
public:
    static constexpr int MaxCalls = 200000;

    TScriptedPump();
    TScriptedPump(const TScriptedPump&) = delete;
    TScriptedPump& operator=(const TScriptedPump&) = delete;

    void At(int Call, std::function<void()> Action) { FActions[Call].push_back(std::move(Action)); }

    int Calls() const { return static_cast<int>(FDepths.size()); }
    // Depth of call N (from 1).
    int DepthAt(int Call) const { return FDepths.at(Call - 1); }
    int MaxDepth() const;

private:
    void Pump();

    std::map<int, std::vector<std::function<void()>>> FActions;
    std::vector<int> FDepths;
    int FDepth = 0;
    tztest::PumpScope FScope;
};
