/*
 * Builds the programmer's main window and runs chip read and write jobs on a RunSPI worker thread.
 * Read and Write check the cable and the file, then StartJob creates a worker. The worker's
 * progress, maximum and page signals reach the window queued, while its end report is blocking, so
 * the worker waits until OnJobEnded returns. StopFlag is shared between the window and the worker.
 * WaitForWorker lets events run while a stop is pending, and jobRunning_, closing_ and waits_
 * refuse new starts until the worker has gone. Page reports are thinned: after each one, the
 * window tells the worker from which page the gauge would next change.
 */
#include "programmer/app/MainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <limits>

#include "programmer/app/Messages.h"
#include "programmer/app/ProgTestForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/core/TxRxSPI.h"

namespace kemrup {

namespace {

// Shared by both file edits: .bin files first, then all files.
const QString kFileFilter = QStringLiteral("Binary (*.bin);;Все файлы (*)");
const QString kCaptionError = QStringLiteral("Ошибка");

QString AppTitle() { return QString::fromLatin1(APPLICATION_TITLE); }

// QFile::encodeName converts to the local 8-bit file-name encoding, so the job-file functions get
// bytes the operating system accepts for non-ASCII names.
std::string LocalName(const QString& Name) { return QFile::encodeName(Name).toStdString(); }

QPushButton* MakeButton(QWidget* Parent, const char* Name, const QString& Caption, const QRect& Geometry) {
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(QLatin1String(Name));
    b->setGeometry(Geometry);
    b->setAutoDefault(true);  // Enter presses the focused button
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// RunSPI

RunSPI::RunSPI(std::uint8_t WorkMode, std::unique_ptr<JobFile> File, std::atomic<bool>& StopFlag, PortSystem& System,
               std::function<void()> AfterEndReport, QObject* Parent)
    : QThread(Parent),
      workMode_(WorkMode),
      WorkFile(std::move(File)),
      stopFlag_(StopFlag),
      system_(System),
      afterEndReport_(std::move(AfterEndReport)) {
    // The worker deletes itself once its thread ends; deleteLater runs on the main thread that
    // created it, which also turns the window's QPointer null.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

RunSPI::~RunSPI() = default;

void RunSPI::run() {
    JobReports reports;
    reports.progress = [this](int V) { emit Progress(V); };
    reports.maximum = [this](int V) { emit MaxValue(V); };
    // The last page held back goes out before the end report, so the window ends on the page the
    // job ended on, as if it had heard of every page.
    int held = -1;
    reports.page = [this, &held](int P) {
        // Pages below the window's bound are held, and only the latest is kept. With bound 40,
        // pages 38 and 39 only update held; page 40 is emitted, held is reset, and the bound is
        // raised to INT_MAX until the window sets a new one.
        if (P < reportFrom_.load()) {
            held = P;
            return;
        }
        held = -1;
        reportFrom_.store(std::numeric_limits<int>::max());
        emit Page(P);
    };
    reports.end = [this, &held](const JobEnd& E) {
        // A page held since the last one sent goes out first, so the gauge shows the page the job
        // ended on.
        if (held >= 0) emit Page(held);
        emit JobEnded(E);
        // Runs only after the blocking JobEnded has returned, that is, after OnJobEnded has
        // finished on the main thread.
        if (afterEndReport_) afterEndReport_();
    };
    // Becomes true once StopAndWait calls requestInterruption on this thread.
    reports.terminated = [this] { return isInterruptionRequested(); };
    RunChipJob(workMode_, *WorkFile, stopFlag_, system_, reports);
    // The job file is closed and freed on the worker thread before run returns.
    WorkFile.reset();
}

// ---------------------------------------------------------------------------
// TMain

TMain::TMain(PortSystem& System, TLPTPort& Port, TMainServices Services, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      system_(System),
      boxes_(Services.boxes != nullptr ? *Services.boxes : StandardMessageBoxes()),
      dialogs_(Services.dialogs != nullptr ? *Services.dialogs : StandardFileDialogs()),
      terminate_(Services.terminate),
      afterEndReport_(Services.afterEndReport),
      lpt_(Port) {
    // Registration lets JobEnd travel through the queued and blocking-queued connections.
    qRegisterMetaType<JobEnd>();
    if (!terminate_) {
        // The default posts quit to the event loop, so it takes effect only once the loop runs,
        // after the constructor and any error box have returned.
        terminate_ = [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        };
    }
    BuildControls();
    FormCreate();
}

TMain::~TMain() {
    // The job is stopped and the worker awaited before members such as StopFlag, which the worker
    // holds by reference, are destroyed. The global LPT is cleared only if it still points at this
    // window's port.
    StopAndWait();
    if (LPT == &lpt_) LPT = nullptr;
}

void TMain::BuildControls() {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Программатор микросхем AT45DB161B"));
    setFixedSize(384, 226);
    setFont(FormFont());
    setWindowIcon(ProgramIcon());

    RxLabel1 = new TRxLabel(QStringLiteral("Имя файла, содержимое которого нужно записать в микросхему"), this);
    RxLabel1->setObjectName(QStringLiteral("RxLabel1"));
    RxLabel1->move(8, 8);
    RxLabel1->resize(RxLabel1->sizeHint());

    FileIn = new TFilenameEdit(TFilenameEdit::DialogKind::Open, dialogs_, this);
    FileIn->setObjectName(QStringLiteral("FileIn"));
    FileIn->SetFilter(kFileFilter);
    FileIn->setGeometry(8, 24, 369, 21);

    RxLabel2 = new TRxLabel(QStringLiteral("Имя файла, в котором нужно сохранить содержимое микросхемы"), this);
    RxLabel2->setObjectName(QStringLiteral("RxLabel2"));
    RxLabel2->move(8, 56);
    RxLabel2->resize(RxLabel2->sizeHint());

    FileOut = new TFilenameEdit(TFilenameEdit::DialogKind::Save, dialogs_, this);
    FileOut->setObjectName(QStringLiteral("FileOut"));
    FileOut->SetFilter(kFileFilter);
    FileOut->SetDefaultExt(QStringLiteral("bin"));
    FileOut->setGeometry(7, 72, 369, 21);

    PB = new TGauge(this);
    PB->setObjectName(QStringLiteral("PB"));
    PB->SetForeColor(QColor(0, 0, 128));  // navy
    PB->setGeometry(8, 120, 369, 20);

    BTN_Read = MakeButton(this, "BTN_Read", QStringLiteral("&Чтение FLASH"), {8, 156, 97, 25});
    BTN_Cancel = MakeButton(this, "BTN_Cancel", QStringLiteral("&Стоп"), {135, 172, 75, 25});
    // Stop stays disabled until a job starts; after that, SetIdle switches it opposite to the
    // start buttons.
    BTN_Cancel->setEnabled(false);
    BTN_TestProg = MakeButton(this, "BTN_TestProg", QStringLiteral("&Тест программатора"), {248, 172, 129, 25});
    BTN_Write = MakeButton(this, "BTN_Write", QStringLiteral("&Запись FLASH"), {8, 188, 97, 25});

    setTabOrder(BTN_TestProg, BTN_Read);
    setTabOrder(BTN_Read, BTN_Write);
    setTabOrder(BTN_Write, BTN_Cancel);
    setTabOrder(BTN_Cancel, FileIn);
    setTabOrder(FileIn, FileOut);
    BTN_TestProg->setFocus();

    connect(BTN_Read, &QPushButton::clicked, this, &TMain::BTN_ReadClick);
    connect(BTN_Write, &QPushButton::clicked, this, &TMain::BTN_WriteClick);
    connect(BTN_Cancel, &QPushButton::clicked, this, &TMain::BTN_CancelClick);
    connect(BTN_TestProg, &QPushButton::clicked, this, &TMain::BTN_TestProgClick);
}

void TMain::FormCreate() {
    // The global LPT points at this window's port from here until the destructor.
    LPT = &lpt_;
    if (!lpt_.IsOpen()) {
        // This has no parent widget because the window is still being constructed and is not shown
        // yet.
        boxes_.Show(nullptr, QStringLiteral("Ошибка при открытии LPT-порта!\r\nДальнейшая работа программы невозможна"),
                    kCaptionError, MsgIcon::Error);
        terminate_();
    }
    lpt_.SetPortSelect(0x20);
}

void TMain::ShowBox(const QString& Text, const QString& Caption, MsgIcon Icon) {
    boxes_.Show(this, Text, Caption, Icon);
}

bool TMain::CheckCable() {
    // The programmer's presence is checked before power; the first failure shows its box and
    // refuses the command.
    if (!ProgrammerConnected()) {
        ShowBox(QStringLiteral("Программатор не подключен!"), kCaptionError, MsgIcon::Error);
        return false;
    }
    if (!PowerPresent()) {
        ShowBox(QStringLiteral("Источник питания не подключен!"), kCaptionError, MsgIcon::Error);
        return false;
    }
    return true;
}

void TMain::BTN_ReadClick() {
    if (StartRefused()) return;
    system_.RetryPortClaim();
    if (!CheckCable()) return;
    const QString name = FileOut->FileName();
    if (name.isEmpty()) {
        ShowBox(QStringLiteral("Не задано имя файла для сохранения прошивки!"), AppTitle(), MsgIcon::Error);
        return;
    }
    // A null result means the output file could not be opened; no worker is started.
    std::unique_ptr<JobFile> file = DiskJobFile::Create(LocalName(name));
    if (!file) {
        ShowBox(QStringLiteral("Ошибка открытия файла\r\n") + name, AppTitle(), MsgIcon::Error);
        return;
    }
    StartJob(WORK_MODE_READ, std::move(file), name);
}

void TMain::BTN_WriteClick() {
    if (StartRefused()) return;
    system_.RetryPortClaim();
    if (!CheckCable()) return;
    const QString name = FileIn->FileName();
    if (name.isEmpty()) {
        ShowBox(QStringLiteral("Не задано имя файла для чтения прошивки!"), AppTitle(), MsgIcon::Error);
        return;
    }
    // A missing file gets the plain open-error box; any other refusal from Take gets its own text
    // from JobInputRefusedText.
    if (!JobFileExists(LocalName(name))) {
        ShowBox(QStringLiteral("Ошибка открытия файла\r\n") + name, AppTitle(), MsgIcon::Error);
        return;
    }
    // The whole input is taken now, so that the chip receives the file as it is at this moment.
    JobFileRefusal refusal;
    std::unique_ptr<JobFile> file = JobInputCopy::Take(LocalName(name), &refusal);
    if (!file) {
        ShowBox(JobInputRefusedText(name, refusal), AppTitle(), MsgIcon::Error);
        return;
    }
    StartJob(WORK_MODE_WRITE, std::move(file), name);
}

void TMain::StartJob(std::uint8_t Mode, std::unique_ptr<JobFile> File, const QString& FileName) {
    // The previous worker clears StopFlag after its end report has been handled: let it finish
    // that first, so it cannot clear a Stop meant for the new job.
    if (worker_ != nullptr) worker_->wait();
    WorkMode = Mode;
    // The flag is reset only after the previous worker has returned, so this store cannot be
    // undone by that worker.
    StopFlag.store(false);
    jobFileName_ = FileName;

    // The worker keeps a reference to the window's StopFlag; the destructor waits for the worker,
    // so the reference stays valid.
    auto* worker = new RunSPI(WorkMode, std::move(File), StopFlag, system_, afterEndReport_);
    connect(worker, &RunSPI::Progress, this, &TMain::OnProgress, Qt::QueuedConnection);
    connect(worker, &RunSPI::MaxValue, this, &TMain::OnMaxValue, Qt::QueuedConnection);
    connect(worker, &RunSPI::Page, this, &TMain::OnProgress, Qt::QueuedConnection);
    // Blocking: the worker's emit waits until OnJobEnded, including any box it shows, has
    // returned.
    connect(worker, &RunSPI::JobEnded, this, &TMain::OnJobEnded, Qt::BlockingQueuedConnection);
    worker->start(QThread::LowestPriority);
    // A thread that neither runs nor has finished never started, so it is deleted here and worker_
    // keeps its old value. A job that already finished counts as started.
    if (!worker->isRunning() && !worker->isFinished()) {
        delete worker;  // closes the job file again
        ShowBox(QStringLiteral("Не удалось запустить поток обмена с микросхемой"), AppTitle(), MsgIcon::Error);
        return;
    }
    worker_ = worker;
    jobRunning_ = true;
    SetIdle(false);
}

void TMain::SetIdle(bool Idle) {
    BTN_Read->setEnabled(Idle);
    BTN_Write->setEnabled(Idle);
    BTN_TestProg->setEnabled(Idle);
    BTN_Cancel->setEnabled(!Idle);
}

void TMain::StopAndWait() {
    if (jobRunning_) {
        // The interruption request makes the job's terminated check true as well as setting
        // StopFlag.
        StopFlag.store(true);
        if (worker_ != nullptr) worker_->requestInterruption();
    }
    WaitForWorker();
}

void TMain::WaitForWorker() {
    // The worker clears StopFlag as its very last step, after the end report;
    // its thread's end then posts one more event, so the wait always wakes.
    // The start commands refuse while this waits, so worker_ stays this job's
    // and StopFlag its acknowledgement.
    const QPointer<RunSPI> job = worker_;
    // This is a counter rather than a flag because processEvents can re-enter Stop or the close
    // while a wait is under way.
    ++waits_;
    // The loop ends once StopFlag is clear, the worker has been deleted, or its thread has
    // finished. WaitForMoreEvents sleeps until an event arrives instead of spinning.
    while (StopFlag.load() && job != nullptr && !job->isFinished()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (job != nullptr) job->wait();
    --waits_;
}

void TMain::BTN_CancelClick() {
    // The command is ignored with no job running, or while a wait is already under way, so Stop
    // presses never nest.
    if (!jobRunning_ || waits_ > 0) return;
    StopFlag.store(true);
    WaitForWorker();
    SetIdle(true);
    PB->SetProgress(0);
}

void TMain::BTN_TestProgClick() {
    if (StartRefused()) return;
    // A port that another driver held at an earlier command may be free now.
    system_.RetryPortClaim();
    TProgTest dialog(this);
    dialog.exec();
}

void TMain::OnProgress(int Value) {
    PB->SetProgress(Value);
    AskForPagesThatShow();
}

void TMain::OnMaxValue(int Value) {
    PB->SetMaxValue(Value);
    AskForPagesThatShow();
}

void TMain::AskForPagesThatShow() {
    // sender() is the RunSPI whose queued signal is being handled; qobject_cast gives null
    // otherwise. The bound is the page after which the gauge's shown value would next change.
    if (auto* worker = qobject_cast<RunSPI*>(sender())) worker->ReportPagesFrom(PB->NextChangeAfter(PB->Progress()));
}

void TMain::OnJobEnded(const JobEnd& End) {
    jobRunning_ = false;
    // While this handler runs, the worker is blocked in its emit; closeEvent uses this flag to
    // refuse closing until then.
    inJobEnd_ = true;
    if (waits_ > 0) {
        // A Stop or the close is waiting for this worker and makes the window
        // idle once it has gone: until then nothing may start.
        BTN_Cancel->setEnabled(false);
    } else {
        SetIdle(true);
    }
    switch (End.outcome) {
        case JobOutcome::ChipNotReady:
            ShowBox(QStringLiteral("Микросхема не отвечает!"), kCaptionError, MsgIcon::Error);
            break;
        case JobOutcome::FileWriteError:
            ShowBox(QStringLiteral("Ошибка записи файла\r\n") + jobFileName_, AppTitle(), MsgIcon::Error);
            break;
        case JobOutcome::FileReadError:
            ShowBox(QStringLiteral("Ошибка чтения файла\r\n") + jobFileName_, AppTitle(), MsgIcon::Error);
            break;
        case JobOutcome::Complete:
            // Only a write that finished all PAGE_COUNT pages shows the success box; a completed
            // read ends silently.
            if (End.workMode == WORK_MODE_WRITE && End.pagesDone == PAGE_COUNT) {
                ShowBox(QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"), QStringLiteral("Сообщение"),
                        MsgIcon::Information);
            }
            break;
        case JobOutcome::Stopped:
            break;
    }
    // The gauge is reset only after any box has been closed.
    PB->SetProgress(0);
    inJobEnd_ = false;
}

void TMain::closeEvent(QCloseEvent* Event) {
    if (inJobEnd_) {
        // The end report is still being shown; the worker waits for it.
        Event->ignore();
        return;
    }
    if (jobRunning_) {
        // Stop as the Stop button does: the page in progress is finished, the
        // chip powered off and the file closed before the window goes.
        closing_ = true;
        StopAndWait();
        SetIdle(true);
        PB->SetProgress(0);
        closing_ = false;
    }
    // With no job running, this only waits for a worker that is still finishing after its end
    // report.
    StopAndWait();
    Event->accept();
}

void TMain::keyPressEvent(QKeyEvent* Event) {
    const int key = Event->key();
    // Escape, Return and Enter act as Stop while Stop is enabled; otherwise the keys go to the
    // normal handling, which presses the focused auto-default button.
    if ((key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) && BTN_Cancel->isEnabled()) {
        BTN_Cancel->click();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // The window is centred only on its first show, so later shows keep wherever the user moved
    // it.
    if (centred_) return;
    centred_ = true;
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        // The frame geometry includes the window decorations and is centred on the screen's
        // available area.
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace kemrup
