#pragma once
// The programmer's main window (TMain) and the job's worker thread (RunSPI).
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "programmer/app/AppServices.h"
#include "programmer/core/ChipJob.h"
#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem.h"

class QPushButton;

namespace kemrup {

class TGauge;
class TFilenameEdit;
class TRxLabel;

// The application title, also the caption of the file boxes.
inline constexpr const char* APPLICATION_TITLE = "Kemrup";

// The worker of one chip job: runs the job at the lowest priority and sends
// its reports to the main thread, which applies them in order. It owns the
// job file and frees itself when the job has ended.
class RunSPI : public QThread {
    Q_OBJECT
  public:
    // afterEndReport, when set, runs once the end report has been handled.
    RunSPI(std::uint8_t WorkMode, std::unique_ptr<JobFile> File, std::atomic<bool>& StopFlag, PortSystem& System,
           std::function<void()> AfterEndReport = {}, QObject* Parent = nullptr);
    ~RunSPI() override;

    // Page reports below Page are not sent on: the window would show them as it shows the last
    // one. Each page sent raises the bound out of reach until the window sets it again.
    void ReportPagesFrom(int Page) { reportFrom_.store(Page); }

  signals:
    void Progress(int Value);
    void MaxValue(int Value);
    void Page(int Page);
    // Connected blocking: returns once the main thread has handled it.
    void JobEnded(const kemrup::JobEnd& End);

  protected:
    void run() override;

  private:
    std::uint8_t workMode_;
    std::unique_ptr<JobFile> WorkFile;  // the open job file, closed and freed by the job
    std::atomic<bool>& stopFlag_;
    PortSystem& system_;
    std::function<void()> afterEndReport_;
    std::atomic<int> reportFrom_{0};
};

class TMain : public QWidget {
    Q_OBJECT
  public:
    // Runs FormCreate with port, the program's port object, which its creator
    // made over system (the platform's, or the simulated one in tests) and
    // keeps: the window never frees it.
    TMain(PortSystem& System, TLPTPort& Port, TMainServices Services = {}, QWidget* Parent = nullptr);
    ~TMain() override;

    // Job state, shared with the worker.
    std::uint8_t WorkMode = WORK_MODE_READ;
    std::atomic<bool> StopFlag{false};

    bool JobRunning() const { return jobRunning_; }
    TLPTPort* Port() const { return &lpt_; }

  public slots:
    void BTN_ReadClick();
    void BTN_WriteClick();
    void BTN_CancelClick();
    void BTN_TestProgClick();

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

  private slots:
    void OnProgress(int Value);
    void OnMaxValue(int Value);
    void OnJobEnded(const kemrup::JobEnd& End);

  private:
    // Tells the worker that sent the report being handled from which page on the gauge would
    // change.
    void AskForPagesThatShow();
    void FormCreate();
    void BuildControls();
    bool CheckCable();
    void StartJob(std::uint8_t Mode, std::unique_ptr<JobFile> File, const QString& FileName);
    void SetIdle(bool Idle);
    // A start command must do nothing now: a job runs, or a Stop or the close
    // still waits for the last one.
    bool StartRefused() const { return jobRunning_ || closing_ || waits_ > 0; }
    // Lets the main thread's messages run until the worker of the job running
    // now has acknowledged the stop (cleared StopFlag), then waits for its
    // thread to return. No job starts while it waits.
    void WaitForWorker();
    // Asks a running job to stop (as Stop does, and as the thread's terminate
    // request), then waits for the worker.
    void StopAndWait();
    void ShowBox(const QString& Text, const QString& Caption, MsgIcon Icon);

    PortSystem& system_;
    MessageBoxes& boxes_;
    FileDialogs& dialogs_;
    std::function<void()> terminate_;
    std::function<void()> afterEndReport_;
    TLPTPort& lpt_;

    QPushButton* BTN_TestProg;
    QPushButton* BTN_Read;
    QPushButton* BTN_Write;
    TGauge* PB;
    QPushButton* BTN_Cancel;
    TFilenameEdit* FileIn;
    TRxLabel* RxLabel1;
    TFilenameEdit* FileOut;
    TRxLabel* RxLabel2;

    QPointer<RunSPI> worker_;
    bool jobRunning_ = false;
    bool closing_ = false;
    int waits_ = 0;  // WaitForWorker calls under way (a Stop, the close)
    bool inJobEnd_ = false;
    bool centred_ = false;
    QString jobFileName_;
};

}  // namespace kemrup

// The end report crosses from the worker to the main thread as it is.
Q_DECLARE_METATYPE(kemrup::JobEnd)
