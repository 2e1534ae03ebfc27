// The application object, the form base class and the error display of the
// Qt GUI. A program's main() reads:
//
//   Application->Protect([] {
//       Application->Initialize();
//       Application->CreateForm(&Form1);  // TForm1* Form1
//       Application->Run();
//   });
//
// Everything here belongs to the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "Classes.h"
#include "SysUtils.h"

class QApplication;
class QLabel;
class TForm;

// Text of the error box for an exception message: a full stop is appended
// when the message is not empty and its last byte is above '.', so "?" gets
// one and ".", "!", ")", "," or a space do not.
std::string ErrorBoxText(const std::string& Message);

// The application title for an executable path: the file name without its
// directory and without everything from its first ".", every character after
// the first in lower case ("/opt/MY.APP.bin" gives "My").
std::string ApplicationTitleFor(const std::string& ExecutablePath);

// Text in UTF-8. Use it in place of QString::toStdString, whose string
// comes from Qt's own build and so from the standard library Qt was built
// with, which need not be this program's (libc++ and libstdc++ strings differ).
std::string Utf8String(const QString& Text);

class TApplication {
public:
    // Shows an error box: the title and the completed text.
    using TErrorDisplay = std::function<void(const std::string& Title, const std::string& Text)>;

    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Creates the Qt application object unless the process has one already,
    // and installs the Qt message pump for this thread.
    void Initialize();

    // Creates a form and stores it in *Reference; the application owns it.
    // The first form created becomes the main form.
    template <class TFormClass>
    void CreateForm(TFormClass** Reference)
    {
        auto Form = std::make_unique<TFormClass>();
        *Reference = Form.get();
        AddForm(std::move(Form));
    }

    // Shows the main form and dispatches events until it is closed, then
    // frees the forms and the Qt application object that Initialize made.
    void Run();

    // Shows E's message in the error display (by default a modal box with
    // an OK button and a critical icon, titled with Title()).
    void ShowException(const Exception& E);

    // Runs Body; an Exception that leaves it is shown with ShowException,
    // any other exception as an Exception with an empty message.
    template <class TBody>
    void Protect(TBody&& Body) noexcept;

    TForm* MainForm() const { return FForms.empty() ? nullptr : FForms.front().get(); }

    // Number of runs in progress (see TRunGuard).
    int RunDepth() const { return FRunDepth; }

    std::string Title() const;

    // Replaces the error display, e.g. with a recorder; an empty function
    // restores the message box.
    void SetErrorDisplay(TErrorDisplay Display) { FErrorDisplay = std::move(Display); }

private:
    friend class TRunGuard;

    void AddForm(std::unique_ptr<TForm> Form);
    void ShowErrorBox(const std::string& Title, const std::string& Text);
    void Shutdown();

    std::unique_ptr<QApplication> FQtApplication;  // null when the process made its own
    std::vector<std::unique_ptr<TForm>> FForms;
    TErrorDisplay FErrorDisplay;
    int FRunDepth = 0;
};

// The application of this program.
extern TApplication* Application;

// Marks a run in progress for its lifetime; nests. While any is alive the
// main form ignores close requests, so that closing it cannot hide the window
// of a loop that goes on. Every click handler connected with TForm::OnClick
// holds one.
class TRunGuard {
public:
    TRunGuard() { ++Application->FRunDepth; }
    ~TRunGuard() { --Application->FRunDepth; }
    TRunGuard(const TRunGuard&) = delete;
    TRunGuard& operator=(const TRunGuard&) = delete;
};

// Base of the program's windows. A form built with a Designer form (setupUi)
// calls FinishDesign() afterwards.
class TForm : public QWidget, public TObject {
public:
    TForm();

protected:
    // Moves the form to its design position (the dynamic properties "Left"
    // and "Top", which uic does not apply) and gives it the design font at
    // the pixel height of the dynamic property "FontHeight" (negative,
    // -13 for 13 pixels); a family that is missing is replaced by a
    // sans-serif one. A property that is not set leaves that part alone.
    // Labels with a text are then fitted to it, as auto-sized labels are.
    void FinishDesign();

    // Connects a click on Button to Handler(this). The handler runs under a
    // TRunGuard and Application->Protect, so that its exceptions are shown
    // and never unwind into a run that dispatched the click.
    template <class TFormClass>
    void OnClick(QAbstractButton* Button, void (TFormClass::*Handler)(TObject* Sender))
    {
        auto* Self = static_cast<TFormClass*>(this);
        QObject::connect(Button, &QAbstractButton::clicked, this, [Self, Handler] {
            TRunGuard Running;
            Application->Protect([&] { (Self->*Handler)(Self); });
        });
    }

    // Ignores the close of the main form while a run is in progress; a close
    // of the main form otherwise ends Application->Run().
    void closeEvent(QCloseEvent* Event) override;
};

// Sets a label's text and fits its width to it, as an auto-sized label
// does; the left edge, top and height stay.
void SetCaption(QLabel* Label, const std::string& Text);

template <class TBody>
void TApplication::Protect(TBody&& Body) noexcept
{
    try {
        Body();
    } catch (const Exception& E) {
        ShowException(E);
    } catch (...) {
        ShowException(Exception(""));
    }
}
