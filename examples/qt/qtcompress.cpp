// qtcompress: a window that compresses a file in memory on every core and
// stays responsive while it does. TZLibThreadedCompressionStream compresses
// blocks of the file on worker threads; the window's thread reads and writes
// the streams and, while it waits for the workers, calls the message pump
// that InstallQtMessagePump() set, at least once a millisecond. So during the
// run the progress bar's timer fires, the window repaints, and the Cancel
// button's click handler runs and sets the run's FCancel, which ends the run
// within a few milliseconds.
//
//   qtcompress [FILE]    FILE is compressed when Compress is pressed;
//                        without it, Compress asks for a file.
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "QtMessagePump.h"
#include "TZLIB.h"

namespace {

class CompressWindow : public QWidget {
public:
    explicit CompressWindow(QString fileName);

protected:
    // Closing during a run cancels it; the window closes once it has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCompress();
    void OnCancel();
    void Compress(const QString& fileName);
    void SetRunning(TZLibThreadedCompressionStream* codec);

    QString FFileName;
    QPushButton* FCompressButton;
    QPushButton* FCancelButton;
    QProgressBar* FProgress;
    QLabel* FStatus;
    QTimer FProgressTimer;
    TZLibThreadedCompressionStream* FRunning = nullptr;  // the codec of the run in progress
    bool FCloseRequested = false;
};

CompressWindow::CompressWindow(QString fileName)
    : FFileName(std::move(fileName)),
      FCompressButton(new QPushButton(FFileName.isEmpty() ? "Compress..." : "Compress", this)),
      FCancelButton(new QPushButton("Cancel", this)), FProgress(new QProgressBar(this)),
      FStatus(new QLabel(FFileName.isEmpty() ? "Choose a file to compress." : FFileName, this))
{
    setWindowTitle("TZLib: compress a file");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FCompressButton);
    buttons->addWidget(FCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FStatus);
    layout->addWidget(FProgress);
    layout->addLayout(buttons);
    FStatus->setMinimumWidth(380);
    FProgress->setRange(0, 100);
    FCancelButton->setEnabled(false);

    connect(FCompressButton, &QPushButton::clicked, this, [this] { OnCompress(); });
    connect(FCancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    FProgressTimer.setInterval(50);
    connect(&FProgressTimer, &QTimer::timeout, this, [this] {
        if (FRunning)
            FProgress->setValue(FRunning->GetProgress());
    });
}

void CompressWindow::closeEvent(QCloseEvent* event)
{
    if (!FRunning) {
        event->accept();
        return;
    }
    FCloseRequested = true;
    OnCancel();
    event->ignore();
}

void CompressWindow::OnCompress()
{
    QString fileName = FFileName;
    if (fileName.isEmpty())
        fileName = QFileDialog::getOpenFileName(this, "File to compress");
    if (!fileName.isEmpty())
        Compress(fileName);
}

// Runs nested inside the codec's run, from its message pump.
void CompressWindow::OnCancel()
{
    if (FRunning)
        FRunning->FCancel = true;
}

void CompressWindow::SetRunning(TZLibThreadedCompressionStream* codec)
{
    FRunning = codec;
    FCompressButton->setEnabled(!codec);
    FCancelButton->setEnabled(codec);
    if (codec)
        FProgressTimer.start();
    else
        FProgressTimer.stop();
}

void CompressWindow::Compress(const QString& fileName)
{
    try {
        TMemoryStream source, packed;
        FStatus->setText("Loading " + fileName + " ...");
        const QByteArray localName = QFile::encodeName(fileName);
        source.LoadFromFile(std::string(localName.constData(), static_cast<size_t>(localName.size())));
        TZLibThreadedCompressionStream codec;
        FStatus->setText("Compressing " + fileName + " ...");
        QElapsedTimer clock;
        clock.start();
        SetRunning(&codec);
        int result = codec.Compress(&source, &packed, 9);
        SetRunning(nullptr);
        FProgress->setValue(codec.GetProgress());
        if (result == 0)
            FStatus->setText(QString("%1 -> %2 bytes in %3 s")
                                 .arg(source.Size())
                                 .arg(packed.Size())
                                 .arg(clock.elapsed() / 1000.0, 0, 'f', 2));
        else
            FStatus->setText(result == ZCancelled ? "Cancelled."
                                                  : QString("Failed: zlib error %1").arg(result));
    } catch (const Exception& error) {
        SetRunning(nullptr);
        FStatus->setText(QString::fromStdString(error.Message()));
    }
    if (FCloseRequested)
        close();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtMessagePump();
    CompressWindow window(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    window.show();
    return app.exec();
}
