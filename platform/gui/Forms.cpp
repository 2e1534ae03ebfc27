#include "Forms.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>

#include "MessagePump.h"
#include "QtMessagePump.h"

namespace {
TApplication TheApplication;

// Qt keeps references to argc and argv for the life of its application
// object; the program takes no arguments, so only its name is passed.
int QtArgc = 1;
char* QtArgv[] = {program_invocation_name, nullptr};
}  // namespace

TApplication* Application = &TheApplication;

std::string ErrorBoxText(const std::string& Message)
{
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

std::string ApplicationTitleFor(const std::string& ExecutablePath)
{
    const auto FileName = QString::fromStdString(ExecutablePath).section('/', -1);
    const auto Stem = FileName.section('.', 0, 0);
    const int First = Stem.isEmpty() || !Stem.front().isHighSurrogate() ? 1 : 2;
    return Utf8String(Stem.left(First) + Stem.mid(First).toLower());
}

std::string Utf8String(const QString& Text)
{
    const QByteArray Bytes = Text.toUtf8();
    return std::string(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    Shutdown();
}

void TApplication::Initialize()
{
    if (!QCoreApplication::instance())
        FQtApplication = std::make_unique<QApplication>(QtArgc, QtArgv);
    InstallQtMessagePump();
}

void TApplication::AddForm(std::unique_ptr<TForm> Form)
{
    FForms.push_back(std::move(Form));
}

void TApplication::Run()
{
    if (TForm* Main = MainForm()) {
        Main->show();
        QApplication::exec();
    }
    Shutdown();
}

// Frees the forms, newest first, then the Qt application object if it is
// ours; the pump goes with it.
void TApplication::Shutdown()
{
    while (!FForms.empty())
        FForms.pop_back();
    if (FQtApplication) {
        SetMessagePump({});
        FQtApplication.reset();
    }
}

std::string TApplication::Title() const
{
    std::error_code Error;
    const auto Executable = std::filesystem::read_symlink("/proc/self/exe", Error);
    return ApplicationTitleFor(Error ? std::string() : Executable.string());
}

void TApplication::ShowException(const Exception& E)
{
    const std::string Text = ErrorBoxText(E.Message());
    if (FErrorDisplay)
        FErrorDisplay(Title(), Text);
    else
        ShowErrorBox(Title(), Text);
}

void TApplication::ShowErrorBox(const std::string& Title, const std::string& Text)
{
    // A box needs a Qt application object; an error from before Initialize or
    // after Run gets one for the time it is shown.
    std::unique_ptr<QApplication> Transient;
    if (!QCoreApplication::instance())
        Transient = std::make_unique<QApplication>(QtArgc, QtArgv);
    QWidget* Owner = MainForm() && MainForm()->isVisible() ? MainForm() : nullptr;
    QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Title), QString::fromStdString(Text),
                    QMessageBox::Ok, Owner);
    Box.exec();
}

namespace {
// Auto-size: the width follows the text in the label's font; the left edge,
// top and height stay as designed.
void FitWidth(QLabel* Label)
{
    Label->resize(Label->sizeHint().width(), Label->height());
}
}  // namespace

TForm::TForm() = default;

void TForm::FinishDesign()
{
    const QVariant Left = property("Left"), Top = property("Top"), Height = property("FontHeight");
    if (Left.isValid() && Top.isValid())
        move(Left.toInt(), Top.toInt());
    QFont Design = font();
    if (!QFontDatabase::hasFamily(Design.family()))
        Design.setFamily(QStringLiteral("Sans Serif"));
    Design.setStyleHint(QFont::SansSerif);
    if (Height.toInt() != 0)
        Design.setPixelSize(std::abs(Height.toInt()));
    setFont(Design);
    for (QLabel* Label : findChildren<QLabel*>())
        if (!Label->text().isEmpty())
            FitWidth(Label);
}

void TForm::closeEvent(QCloseEvent* Event)
{
    if (Application->MainForm() != this)
        return QWidget::closeEvent(Event);
    if (Application->RunDepth() > 0)
        return Event->ignore();
    QWidget::closeEvent(Event);
    QCoreApplication::quit();
}

void SetCaption(QLabel* Label, const std::string& Text)
{
    Label->setText(QString::fromStdString(Text));
    FitWidth(Label);
}
