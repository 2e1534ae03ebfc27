// The main form as it opens, and the application object's rules: the error
// box text and title, the exception guard, close requests during a run.
#include <stdexcept>

#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "BenchFixture.h"

namespace {

struct TControlDesign {
    const char* Name;
    const char* QtClass;
    int Left, Top, Width, Height;
    const char* Caption;
};

const TControlDesign Controls[] = {
    {"Label1", "QLabel", 200, 24, 3, 16, ""},
    {"Label2", "QLabel", 200, 48, 3, 16, ""},
    {"Label3", "QLabel", 200, 72, 3, 16, ""},
    {"Label4", "QLabel", 72, 24, 96, 16, "Compress Time"},
    {"Label5", "QLabel", 56, 48, 112, 16, "Decompress Time"},
    {"Label6", "QLabel", 96, 72, 73, 16, "ZLib version"},
    {"Button1", "QPushButton", 80, 96, 169, 25, "Start"},
    {"Button2", "QPushButton", 80, 136, 169, 25, "Stress"},
};

class ControlAsItOpens : public BenchTest, public ::testing::WithParamInterface<TControlDesign> {};

TEST_P(ControlAsItOpens, StandsWhereDesignedWithItsCaption)
{
    const TControlDesign& Design = GetParam();
    auto* Control = Form->findChild<QWidget*>(Design.Name);
    ASSERT_NE(Control, nullptr);
    EXPECT_STREQ(Control->metaObject()->className(), Design.QtClass);
    EXPECT_EQ(Control->parentWidget(), Form);
    EXPECT_EQ(Control->x(), Design.Left);
    EXPECT_EQ(Control->y(), Design.Top);
    EXPECT_EQ(Control->height(), Design.Height);
    EXPECT_TRUE(Control->isVisible());
    EXPECT_TRUE(Control->isEnabled());

    if (auto* Button = qobject_cast<QPushButton*>(Control)) {
        EXPECT_EQ(Button->width(), Design.Width);
        EXPECT_EQ(Button->text().toStdString(), Design.Caption);
        return;
    }
    auto* Label = qobject_cast<QLabel*>(Control);
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->text().toStdString(), Design.Caption);
    EXPECT_TRUE(Label->alignment() & Qt::AlignLeft);
    if (Label->text().isEmpty()) {
        EXPECT_EQ(Label->width(), Design.Width);
    } else {
        // Auto-sized to its text in whatever font stands in, and clear of
        // the value column at x 200.
        EXPECT_GE(Label->width(), Label->fontMetrics().horizontalAdvance(Label->text()));
        EXPECT_LT(Label->x() + Label->width(), 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Design, ControlAsItOpens, ::testing::ValuesIn(Controls),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BenchTest, FormOpensAsDesigned)
{
    EXPECT_EQ(Form->objectName(), "Form1");
    EXPECT_EQ(Form->windowTitle(), "Form1");
    EXPECT_EQ(Form->pos(), QPoint(449, 234));
    EXPECT_EQ(Form->size(), QSize(337, 270));
    EXPECT_EQ(Application->MainForm(), Form);
    EXPECT_EQ(QFontInfo(Form->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(Form->Label1->font()).pixelSize(), 13);
    EXPECT_FALSE(StressEnabled);
}

// The widget that Tab moves the focus to from Widget.
QWidget* NextTabStop(QWidget* Widget)
{
    for (QWidget* Next = Widget->nextInFocusChain(); Next != Widget; Next = Next->nextInFocusChain())
        if ((Next->focusPolicy() & Qt::TabFocus) && Next->isVisibleTo(Widget->window()))
            return Next;
    return Widget;
}

TEST_F(BenchTest, TabGoesFromStartToStressAndBack)
{
    EXPECT_EQ(NextTabStop(Form->Button1), Form->Button2);
    EXPECT_EQ(NextTabStop(Form->Button2), Form->Button1);
}

struct TTextCase {
    const char* Given;
    const char* Expected;
};

class ErrorBoxTextRule : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ErrorBoxTextRule, AppendsAFullStopAfterCharactersAboveIt)
{
    EXPECT_EQ(ErrorBoxText(GetParam().Given), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxTextRule,
                         ::testing::Values(TTextCase{"", ""},
                                           TTextCase{"Cannot open file raw.dat", "Cannot open file raw.dat."},
                                           TTextCase{"Disk 2", "Disk 2."}, TTextCase{"Why?", "Why?."},
                                           TTextCase{"/", "/."}, TTextCase{"Done.", "Done."},
                                           TTextCase{"Stop!", "Stop!"}, TTextCase{"(see log)", "(see log)"},
                                           TTextCase{"a,", "a,"}, TTextCase{"trailing ", "trailing "},
                                           TTextCase{"-", "-"}, TTextCase{"caf\xc3\xa9", "caf\xc3\xa9."}));

class ApplicationTitleRule : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ApplicationTitleRule, IsTheFileNameUpToItsFirstDotInLowerCaseAfterTheFirst)
{
    EXPECT_EQ(ApplicationTitleFor(GetParam().Given), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApplicationTitleRule,
    ::testing::Values(TTextCase{"C:/x/Project1.exe", "Project1"}, TTextCase{"tzbench", "tzbench"},
                      TTextCase{"/usr/local/bin/tzbench", "tzbench"}, TTextCase{"MY.APP.bin", "My"},
                      TTextCase{"/opt/TZBench", "Tzbench"}, TTextCase{"/opt/.hidden", ""},
                      TTextCase{"/opt/\xc3\x89T\xc3\x89.x", "\xc3\x89t\xc3\xa9"}));

// What the exception guard shows for each kind of exception.
struct TGuardCase {
    const char* Name;
    void (*Throw)();
    const char* Shown;
};

class ExceptionGuard : public BenchTest, public ::testing::WithParamInterface<TGuardCase> {};

TEST_P(ExceptionGuard, ShowsExceptionsOnceWithTheRulesText)
{
    Application->Protect(GetParam().Throw);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], GetParam().Shown);
    EXPECT_EQ(ErrorTitles[0], "bench_tests");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExceptionGuard,
                         ::testing::Values(TGuardCase{"Exception", [] { throw Exception("Boom"); }, "Boom."},
                                           TGuardCase{"Derived", [] { throw EFOpenError("raw.dat"); },
                                                      "Cannot open file raw.dat."},
                                           TGuardCase{"EmptyMessage", [] { throw Exception(""); }, ""},
                                           TGuardCase{"StdException",
                                                      [] { throw std::runtime_error("not shown"); }, ""},
                                           TGuardCase{"NotAnException", [] { throw 42; }, ""}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The error box itself: found among the windows while it is shown, and
// closed with its OK button.
TEST_F(BenchTest, ErrorBoxIsModalWithAnOkButtonAndACriticalIcon)
{
    Application->SetErrorDisplay({});
    QMessageBox* Shown = nullptr;
    QString Title, Text;
    QTimer::singleShot(0, [&] {
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible())
                Shown = Box;
        if (!Shown) {
            if (QWidget* Modal = QApplication::activeModalWidget())
                Modal->close();
            return;
        }
        Title = Shown->windowTitle();
        Text = Shown->text();
        EXPECT_TRUE(Shown->isModal());
        EXPECT_EQ(Shown->icon(), QMessageBox::Critical);
        EXPECT_EQ(Shown->standardButtons(), QMessageBox::Ok);
        Shown->button(QMessageBox::Ok)->click();
    });
    Application->ShowException(EFOpenError("raw.dat"));

    ASSERT_NE(Shown, nullptr) << "no error box";
    EXPECT_EQ(Title, "bench_tests");
    EXPECT_EQ(Text, "Cannot open file raw.dat.");
}

TEST_F(BenchTest, ExceptionGuardShowsNothingWithoutAnException)
{
    bool Ran = false;
    Application->Protect([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(BenchTest, CloseDuringARunIsIgnoredAndACloseAfterItWorks)
{
    WriteRaw(std::string(50000, 'x') + "tail");
    TScriptedPump Pump;
    bool ClosedDuringRun = true;
    Pump.At(2, [&] { ClosedDuringRun = Form->close(); });
    Pump.At(3, [&] { Click(Form->Button2); });
    Click(Form->Button2);

    EXPECT_FALSE(ClosedDuringRun);
    EXPECT_GT(Pump.Calls(), 3) << "the loop went on after the close";
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Application->RunDepth(), 0);
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
}

// Run() shows the main form and returns once it is closed; a close request
// that comes during a stress loop inside Run() is lost.
TEST_F(BenchTest, RunEndsWithTheFirstCloseAfterTheRuns)
{
    WriteRaw(std::string(50000, 'x') + "tail");
    TScriptedPump Pump;
    bool VisibleAfterCloseDuringRun = false;
    Pump.At(2, [&] {
        Form->close();
        VisibleAfterCloseDuringRun = Form->isVisible();
    });
    Pump.At(3, [&] { Click(Form->Button2); });
    Form->hide();
    QTimer::singleShot(0, [&] {
        Click(Form->Button2);
        Form->close();
    });
    QTimer Watchdog;
    Watchdog.setSingleShot(true);
    QObject::connect(&Watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "Run() did not end";
        QCoreApplication::exit(1);
    });
    Watchdog.start(20000);
    Application->Run();

    EXPECT_TRUE(VisibleAfterCloseDuringRun);
    EXPECT_TRUE(Watchdog.isActive());
    EXPECT_EQ(Application->MainForm(), nullptr) << "Run() frees the forms";
}

}  // namespace
