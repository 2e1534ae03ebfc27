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

// The form as Main.ui designs it: uic's set-up on a plain widget, which
// gives every control its designed class, place, size and caption and the
// form its dynamic properties, and none of what the form adds when it opens.
class TDesign {
public:
    // The widget is never shown, so positions and sizes stay those that setupUi assigned and no
    // layout or show event can alter them.
    TDesign() { FUi.setupUi(&FWidget); }

    const QWidget& Form() const { return FWidget; }
    const QWidget* Control(const char* Name) const { return FWidget.findChild<QWidget*>(Name); }
    // A property missing from the design reads as 0 here, because toInt on an invalid QVariant
    // gives 0 and not an error.
    int Property(const char* Name) const { return FWidget.property(Name).toInt(); }

private:
    QWidget FWidget;
    Ui::TForm1 FUi;
};

// The form's controls, as Main.h names them.
const char* const Controls[] = {"Label1", "Label2", "Label3",  "Label4",
                                "Label5", "Label6", "Button1", "Button2"};

class ControlAsItOpens : public BenchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ControlAsItOpens, StandsWhereDesignedWithItsCaption)
{
    // The design is built afresh in each test and compared with the live form by object name, so a
    // control renamed on one side only fails at the null checks instead of being skipped.
    const TDesign Design;
    const QWidget* Designed = Design.Control(GetParam());
    ASSERT_NE(Designed, nullptr) << "not in Main.ui";
    auto* Control = Form->findChild<QWidget*>(GetParam());
    ASSERT_NE(Control, nullptr);
    EXPECT_STREQ(Control->metaObject()->className(), Designed->metaObject()->className());
    EXPECT_EQ(Control->parentWidget(), Form);
    EXPECT_EQ(Control->pos(), Designed->pos());
    EXPECT_EQ(Control->height(), Designed->height());
    EXPECT_TRUE(Control->isVisible());
    EXPECT_TRUE(Control->isEnabled());

    // Buttons must keep their designed width exactly, while a label with text may differ from it;
    // that is why the width is checked per class and not with the height above.
    if (auto* Button = qobject_cast<QPushButton*>(Control)) {
        EXPECT_EQ(Button->width(), Designed->width());
        EXPECT_EQ(Button->text(), qobject_cast<const QPushButton*>(Designed)->text());
        return;
    }
    auto* Label = qobject_cast<QLabel*>(Control);
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->text(), qobject_cast<const QLabel*>(Designed)->text());
    EXPECT_TRUE(Label->alignment() & Qt::AlignLeft);
    // An empty label has no text to size itself to, so the designed width is the one to expect.
    if (Label->text().isEmpty()) {
        EXPECT_EQ(Label->width(), Designed->width());
    } else {
        // Auto-sized to its text in whatever font stands in, and clear of
        // the column of values that starts at Label1.
        EXPECT_GE(Label->width(), Label->fontMetrics().horizontalAdvance(Label->text()));
        EXPECT_LT(Label->x() + Label->width(), Design.Control("Label1")->x());
    }
}

INSTANTIATE_TEST_SUITE_P(Design, ControlAsItOpens, ::testing::ValuesIn(Controls),
                         [](const auto& Info) { return std::string(Info.param); });

TEST_F(BenchTest, FormOpensAsDesigned)
{
    const TDesign Design;
    EXPECT_EQ(Form->objectName(), "Form1");
    EXPECT_EQ(Form->windowTitle(), Design.Form().windowTitle());
    EXPECT_EQ(Form->pos(), QPoint(Design.Property("Left"), Design.Property("Top")));
    EXPECT_EQ(Form->size(), Design.Form().size());
    EXPECT_EQ(Application->MainForm(), Form);
    // FontHeight is negative when it gives a height in pixels, so its negation is the expected
    // size: -11 would mean 11 pixels. QFontInfo reports the font really in use, where QFont would
    // only repeat the request.
    EXPECT_EQ(QFontInfo(Form->font()).pixelSize(), -Design.Property("FontHeight"));
    EXPECT_EQ(QFontInfo(Form->Label1->font()).pixelSize(), -Design.Property("FontHeight"));
    EXPECT_FALSE(StressEnabled);
}

// The widget that Tab moves the focus to from Widget.
QWidget* NextTabStop(QWidget* Widget)
{
    // The focus chain is a ring, so the walk ends at the latest when it is back at Widget, which
    // is then its own next stop. Labels and other widgets without Qt::TabFocus are passed over.
    for (QWidget* Next = Widget->nextInFocusChain(); Next != Widget; Next = Next->nextInFocusChain())
        if ((Next->focusPolicy() & Qt::TabFocus) && Next->isVisibleTo(Widget->window()))
            return Next;
    return Widget;
}

// Two steps that lead back to the first button show that the form has no third tab stop between
// them.
TEST_F(BenchTest, TabGoesFromStartToStressAndBack)
{
    EXPECT_EQ(NextTabStop(Form->Button1), Form->Button2);
    EXPECT_EQ(NextTabStop(Form->Button2), Form->Button1);
}

struct TTextCase {
    const char* Given;
    const char* Expected;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const TTextCase& Case, std::ostream* Out)
{
    *Out << '"' << Case.Given << "\" -> \"" << Case.Expected << '"';
}

class ErrorBoxTextRule : public ::testing::TestWithParam<TTextCase> {};

// The last character decides, by its code compared with the full stop, 0x2E. "/" is 0x2F and gets
// one, while "-" (0x2D), "," (0x2C), ")" (0x29), "!" (0x21) and a space (0x20) do not. The
// "caf\xc3\xa9" case ends in byte 0xA9, which is above 0x2E only if it is not taken as a negative
// char. Empty text stays empty.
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

// Directories are dropped first, then everything from the first dot on, then the case is changed:
// "MY.APP.bin" becomes "MY" and then "My". The first character keeps its case, so "tzbench" is not
// capitalised. A name that starts with a dot leaves nothing. The last case needs lower-casing by
// character and not by byte, as its letters take two bytes each in UTF-8.
TEST_P(ApplicationTitleRule, IsTheFileNameUpToItsFirstDotInLowerCaseAfterTheFirst)
{
    EXPECT_EQ(ApplicationTitleFor(GetParam().Given), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApplicationTitleRule,
    ::testing::Values(TTextCase{"/home/ada/src/Bench2.app", "Bench2"}, TTextCase{"tzbench", "tzbench"},
                      TTextCase{"/usr/local/bin/tzbench", "tzbench"}, TTextCase{"MY.APP.bin", "My"},
                      TTextCase{"/opt/TZBench", "Tzbench"}, TTextCase{"/opt/.hidden", ""},
                      TTextCase{"/opt/\xc3\x89T\xc3\x89.x", "\xc3\x89t\xc3\xa9"}));

// What the exception guard shows for each kind of exception.
struct TGuardCase {
    const char* Name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*Throw)();
    const char* Shown;
};

void PrintTo(const TGuardCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class ExceptionGuard : public BenchTest, public ::testing::WithParamInterface<TGuardCase> {};

TEST_P(ExceptionGuard, ShowsExceptionsOnceWithTheRulesText)
{
    // Protect must swallow whatever is thrown; an exception that got through would fail the test
    // here, before the checks.
    Application->Protect(GetParam().Throw);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], GetParam().Shown);
    EXPECT_EQ(ErrorTitles[0], "bench_tests");
}

// Only the Exception family has its message shown, with the full stop rule applied. A
// std::exception or a thrown int still counts as one error, but with empty text.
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
    // An empty function takes away the recorder that SetUp installed, so that a real message box
    // appears.
    Application->SetErrorDisplay({});
    QMessageBox* Shown = nullptr;
    QString Title, Text;
    // ShowException does not return while the box is open, so the inspection has to be queued
    // beforehand; the box's own event loop then runs it.
    QTimer::singleShot(0, [&] {
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible())
                Shown = Box;
        // With no visible message box, another modal window may be holding up ShowException.
        // Closing it lets the test go on to fail at the null check instead of hanging.
        if (!Shown) {
            if (QWidget* Modal = QApplication::activeModalWidget())
                Modal->close();
            return;
        }
        // Title and text are copied while the box is alive. After ShowException has returned,
        // Shown may point to a destroyed box and is only compared with null.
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
    // The input has to be large enough for the loop to reach pump call 3, where the stopping click
    // is scheduled.
    WriteRaw(std::string(50000, 'x') + "tail");
    TScriptedPump Pump;
    bool ClosedDuringRun = true;
    Pump.At(2, [&] { ClosedDuringRun = Form->close(); });
    // This click switches the loop off. Without it the outer Click would return only once the
    // pump's call limit had ended the loop.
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
    // Hidden first, so that a visible form later on is the work of Run().
    Form->hide();
    // Queued before Run() and fired by its event loop. Click returns only when the stress loop has
    // ended, so the close after it comes outside any run and is the one that counts.
    QTimer::singleShot(0, [&] {
        Click(Form->Button2);
        Form->close();
    });
    // Ends Run() after 20 seconds if the close has not. A single-shot timer is inactive once
    // fired, so isActive() below shows that Run() ended by itself.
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
