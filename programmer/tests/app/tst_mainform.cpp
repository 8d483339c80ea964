// The programmer's main window over the simulated cable and chip.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>

#include "programmer/app/AppServices.h"
#include "programmer/app/MainForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimPortSystem.h"
#include "programmer/sim/SimRig.h"
#include "programmer/tests/JobFileFixtures.h"
#include "programmer/tests/app/Scripted.h"
#include "tests/support/EventCounter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/QtFiles.h"

using namespace kemrup;
using kemrup::testing::FifoGuard;
using kemrup::testing::ScriptedBoxes;
using kemrup::testing::ScriptedDialogs;
using test_support::EventCounter;
using test_support::FileSizeLimit;
using test_support::PutFile;
using test_support::ReadFile;

// Registers MsgIcon with Qt's meta-type system, so QTest::addColumn<MsgIcon> and QFETCH in
// jobEndBoxes can carry the expected icon in a data column.
Q_DECLARE_METATYPE(kemrup::MsgIcon)

namespace {

// Caption expected on the refusals and errors that concern a file; refusals about the cable or the
// supply carry "Ошибка" instead, as the start-command table shows.
const QString kTitle = QStringLiteral("Kemrup");

// Deterministic pseudo-random bytes: the same Size and Seed always give the same array. Tests can
// therefore rebuild an image later and compare the chip against it, and different seeds give
// distinct contents, as when the input is rewritten with seed 8 while seed 7 is being written.
QByteArray Pattern(qsizetype Size, quint32 Seed = 1) {
    QByteArray b(Size, Qt::Uninitialized);
    quint32 x = Seed;
    for (auto& c : b) {
        // A linear congruential step modulo 2^32 through unsigned wrap-around. Only the top byte
        // is kept, because the low bits of this kind of generator repeat with short periods.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return b;
}

// Copies the simulated chip's whole memory into a QByteArray. Because it is a copy, a snapshot
// taken before a command can be compared with one taken after it.
QByteArray ChipMemory(sim::SimRig& Rig) {
    const auto m = Rig.chip.Memory();
    return QByteArray(reinterpret_cast<const char*>(m.data()), static_cast<qsizetype>(m.size()));
}

// Busy times short enough for whole-chip jobs; the ready line still reads
// busy after each command that makes the chip busy.
sim::ChipTiming ShortTiming() { return sim::ChipTiming{5, 30, 20, 20000}; }

// Scripted hands the window the ScriptedDialogs that answer with a fixed string. Qt hands it none,
// and the replace-question test then finds and drives a QFileDialog.
enum class Dialogs { Scripted, Qt };

// One main window over a rig, with scripted boxes and scripted or Qt's own dialogs.
struct Fixture {
    // Builds the rig first, then the services, then the window over the rig's port system and
    // port. TMain is given only pointers and callbacks that refer back into this fixture.
    explicit Fixture(const sim::ChipTiming& Timing = ShortTiming(), Dialogs Kind = Dialogs::Scripted)
        : rig(Timing, sim::SimRig::Route::PortInstructions) {
        TMainServices s;
        s.boxes = &boxes;
        // With a null dialogs service the window shows real Qt dialogs.
        // replaceQuestionIsAboutTheCompletedName relies on this to meet the overwrite question.
        s.dialogs = Kind == Dialogs::Scripted ? &dialogs : nullptr;
        // Counts terminate requests instead of ending the process, so a test can check that none
        // came when the port opened.
        s.terminate = [this] { ++terminates; };
        // Looks up atJobEnd each time it runs, so a test may set it after construction.
        // nothingStartsWhileAStopWaits does so to hold the worker.
        s.afterEndReport = [this] {
            if (atJobEnd) atJobEnd();
        };
        // Created last, so the rig, boxes and dialogs the services point at already exist when its
        // constructor runs and perhaps shows a box.
        main = std::make_unique<TMain>(rig.system, rig.Port(), s);
    }
    // The window is destroyed first, while the rig and the scripted services it refers to are
    // still alive.
    ~Fixture() { main.reset(); }

    // Looks a child up by type and object name; the result is nullptr when no child matches both.
    template <class T>
    T* Find(const char* Name) const {
        return main->findChild<T*>(QLatin1String(Name));
    }
    QPushButton* Button(const char* Name) const { return Find<QPushButton>(Name); }
    TFilenameEdit* Edit(const char* Name) const { return Find<TFilenameEdit>(Name); }
    TGauge* PB() const { return Find<TGauge>("PB"); }

    // Lets the main thread's messages run until the job has ended; watch is
    // called between rounds.
    bool WaitForJobEnd(const std::function<void()>& Watch = {}) {
        // An upper bound of 60 s, so a job that never ends fails the test instead of hanging it.
        QElapsedTimer guard;
        guard.start();
        while (main->JobRunning()) {
            // The worker's reports reach the window as queued calls, which run only while this
            // thread handles events. Each round handles them for at most 5 ms before Watch runs.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (Watch) Watch();
            if (guard.elapsed() > 60000) return false;
        }
        return true;
    }
    // Runs until the gauge shows at least page p.
    bool WaitForPage(int P) {
        QElapsedTimer guard;
        guard.start();
        // Stops on either the job ending or the gauge reaching page P. It returns true only if the
        // job is still running, so a job that ended before page P counts as failure; callers need
        // a job in progress to stop or disturb.
        while (main->JobRunning() && PB()->Progress() < P) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (guard.elapsed() > 60000) return false;
        }
        return main->JobRunning();
    }
    // A start command ended at once with one error box of that text: no job,
    // the chip neither powered nor touched.
    void ExpectRefused(const QString& Text) const {
        // Exactly one box, with the window's title and the error icon. The checks that follow show
        // the refusal happened before the job started, the power came on, or the chip was erased
        // or programmed.
        QCOMPARE(boxes.shown.size(), size_t{1});
        QCOMPARE(boxes.shown[0].text, Text);
        QCOMPARE(boxes.shown[0].caption, kTitle);
        QCOMPARE(boxes.shown[0].icon, MsgIcon::Error);
        QVERIFY(!main->JobRunning());
        QVERIFY(Idle());
        QVERIFY(!rig.PowerPin());
        QCOMPARE(rig.chip.TotalErases() + rig.chip.TotalPrograms(), 0);
    }
    // The state between jobs: the three start commands enabled and Stop disabled.
    // writeThenReadBack checks the reverse while a job runs.
    bool Idle() const {
        return Button("BTN_Read")->isEnabled() && Button("BTN_Write")->isEnabled() &&
               Button("BTN_TestProg")->isEnabled() && !Button("BTN_Cancel")->isEnabled();
    }

    // Declared before main, so it is constructed before the window and destroyed after it.
    sim::SimRig rig;
    ScriptedBoxes boxes;
    ScriptedDialogs dialogs;
    int terminates = 0;
    // Runs on the worker between the end report and its last step.
    std::function<void()> atJobEnd;
    // Owned through unique_ptr so the destructor can end the window at a chosen moment.
    std::unique_ptr<TMain> main;
};

}  // namespace

class TestMainForm : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test function. dir_ is one folder shared by all of them, so tests that
    // reuse names add a data tag or use a folder of their own.
    void init() { QVERIFY(dir_.isValid()); }

    void startWithoutPortShowsTheErrorAndEnds();
    void startWithoutPortEndsTheMessageLoop();
    void startWithPortShowsNothing();
    void thePortOutlivesTheWindow();
    // Each *_data function fills a QTest table; the test function of the same name runs once per
    // row and reads the columns with QFETCH.
    void windowLayout_data();
    void windowLayout();
    void windowIsFixedAndTabOrdered();
    void opensCentredOnTheScreen();
    void gaugeOnScreenFollowsEveryPageAndRepaintsOnlyWhenItChanges();
    void jobSendsTheWindowOnlyPagesThatChangeTheGauge();
    void captionsFit();
    void startCommandsTestInOrder_data();
    void startCommandsTestInOrder();
    void failedTestLeavesTheOutputFileAlone();
    void existingFileThatCannotBeOpenedEndsWrite();
    void writeThenReadBack();
    void stopEndsAfterThePageInProgress();
    void nothingStartsWhileAStopWaits_data();
    void nothingStartsWhileAStopWaits();
    void escPressesStopOnlyDuringAJob();
    void jobEndBoxes_data();
    void jobEndBoxes();
    void fullDiskEndsAReadJob_data();
    void fullDiskEndsAReadJob();
    void specialFilesAreRefusedAtOnce_data();
    void specialFilesAreRefusedAtOnce();
    void unreadableInputEndsWriteAtOnce();
    void writeTakesTheFileAsItWasAtTheStart_data();
    void writeTakesTheFileAsItWasAtTheStart();
    void writeRefusesAFileAnotherProgramHasOpenForWriting();
    void closingDuringAJobStopsItFirst();
    void saveDialogAddsBin_data();
    void saveDialogAddsBin();
    void saveNameCompletion_data();
    void saveNameCompletion();
    void replaceQuestionIsAboutTheCompletedName_data();
    void replaceQuestionIsAboutTheCompletedName();

  private:
    // Created with the test object and removed with it, so files from earlier tests are still
    // present in later ones.
    QTemporaryDir dir_;
    QString Path(const QString& Name) const { return dir_.filePath(Name); }
};

// The device is absent and so is the driver file, so the port cannot be opened. The window's
// constructor alone must show the error and ask for termination once.
void TestMainForm::startWithoutPortShowsTheErrorAndEnds() {
    sim::SimClock clock;
    sim::SimPortSystem system(clock);
    system.SetDevicePresent(false);      // NT family, no driver device ...
    system.SetDriverFilePresent(false);  // ... and no driver file to start one
    ScriptedBoxes boxes;
    int terminates = 0;
    TMainServices s;
    s.boxes = &boxes;
    s.terminate = [&] { ++terminates; };
    TLPTPort port(system);
    // Everything checked below happens inside this constructor; show() is never called.
    TMain main(system, port, s);
    QCOMPARE(boxes.shown.size(), size_t{1});
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("Ошибка при открытии LPT-порта!\r\nДальнейшая работа программы невозможна"));
    QCOMPARE(boxes.shown[0].caption, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Error);
    QCOMPARE(terminates, 1);
    QVERIFY(!main.Port()->IsOpen());
    // The port selection is still made although the port never opened.
    QCOMPARE(main.Port()->PortSelect(), std::uint8_t{0x20});  // selected all the same
}

void TestMainForm::startWithoutPortEndsTheMessageLoop() {
    // The application's own end request: the message loop runs with the window
    // shown and ends when it takes the quit request.
    sim::SimClock clock;
    sim::SimPortSystem system(clock);
    system.SetDevicePresent(false);
    system.SetDriverFilePresent(false);
    ScriptedBoxes boxes;
    // No terminate hook is set here, so the quit request that ends exec below has to come from the
    // window's own handling of the failed start.
    TMainServices s;
    s.boxes = &boxes;
    TLPTPort port(system);
    TMain main(system, port, s);
    QCOMPARE(boxes.shown.size(), size_t{1});
    main.show();
    // The guard goes with the test: a timer left behind would fire into a later test's stack.
    bool timedOut = false;
    // The guard belongs to this test: once it returns, the timer is gone and
    // cannot fire into a later test's loop.
    QTimer guard;
    // Single-shot, 5 s: if the quit never comes, it ends the loop with code 1, which the exec
    // comparison and timedOut both catch.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    // exec returns 0 only when the loop ended through the window's quit request; the guard's exit
    // gives 1.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!timedOut);
    QVERIFY(!main.isVisible());
}

void TestMainForm::startWithPortShowsNothing() {
    Fixture f;
    QVERIFY(f.boxes.shown.empty());
    QCOMPARE(f.terminates, 0);
    QVERIFY(f.main->Port()->IsOpen());
    QCOMPARE(f.main->Port()->PortSelect(), std::uint8_t{0x20});
    // While the window lives, the global LPT points at the window's port. thePortOutlivesTheWindow
    // shows it reset to nullptr afterwards.
    QCOMPARE(LPT, f.main->Port());
}

void TestMainForm::thePortOutlivesTheWindow() {
    // NT family without the device: the port object registers and starts the
    // driver service. The window's end leaves both to the port's creator.
    sim::SimClock clock;
    sim::SimPortSystem system(clock);
    system.SetDevicePresent(false);
    ScriptedBoxes boxes;
    TMainServices s;
    s.boxes = &boxes;
    // The device is missing but the driver file is present by default, so the port itself
    // registers and starts the driver service before any window exists.
    auto port = std::make_unique<TLPTPort>(system);
    QVERIFY(port->DriverStarted());
    {
        // Scoped, so the window is destroyed at the closing brace while the port lives on.
        TMain main(system, *port, s);
        QCOMPARE(LPT, port.get());
        QCOMPARE(main.Port(), port.get());
    }
    QVERIFY(boxes.shown.empty());
    // After the window is gone, LPT is cleared but the service stays registered with its one
    // handle, and DeleteService was never called: cleaning up is left to the port.
    QCOMPARE(LPT, nullptr);
    QVERIFY(system.ServiceRegistered());
    QCOMPARE(system.OpenHandles(), size_t{1});
    QCOMPARE(system.CallCount("DeleteService"), size_t{0});
    port.reset();  // the object's own Destroy, as its tests use it
    QVERIFY(!system.ServiceRegistered());
    QCOMPARE(system.OpenHandles(), size_t{0});
}

void TestMainForm::windowLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    // An invalid QRect() in the geometry column skips the geometry check; the two labels use it,
    // and their positions are checked on their own. The caption column is compared only for
    // buttons and labels.
    QTest::newRow("FileIn") << "FileIn" << QRect(8, 24, 369, 21) << QString() << true;
    QTest::newRow("FileOut") << "FileOut" << QRect(7, 72, 369, 21) << QString() << true;
    QTest::newRow("PB") << "PB" << QRect(8, 120, 369, 20) << QString() << true;
    QTest::newRow("BTN_Read") << "BTN_Read" << QRect(8, 156, 97, 25) << "&Чтение FLASH" << true;
    // Stop starts disabled, since there is no job to stop.
    QTest::newRow("BTN_Cancel") << "BTN_Cancel" << QRect(135, 172, 75, 25) << "&Стоп" << false;
    QTest::newRow("BTN_TestProg") << "BTN_TestProg" << QRect(248, 172, 129, 25) << "&Тест программатора" << true;
    QTest::newRow("BTN_Write") << "BTN_Write" << QRect(8, 188, 97, 25) << "&Запись FLASH" << true;
    QTest::newRow("RxLabel1") << "RxLabel1" << QRect() << "Имя файла, содержимое которого нужно записать в микросхему"
                              << true;
    QTest::newRow("RxLabel2") << "RxLabel2" << QRect() << "Имя файла, в котором нужно сохранить содержимое микросхемы"
                              << true;
}

void TestMainForm::windowLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    Fixture f;
    auto* w = f.main->findChild<QWidget*>(name);
    QVERIFY(w != nullptr);
    // QRect() is not valid, so the labels' rows skip this check.
    if (geometry.isValid()) QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->text(), caption);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        QCOMPARE(l->text(), caption);
        // The labels' positions are checked here because their sizes follow their text and cannot
        // be fixed in the table.
        QCOMPARE(l->pos(), name == "RxLabel1" ? QPoint(8, 8) : QPoint(8, 56));
    }
}

void TestMainForm::windowIsFixedAndTabOrdered() {
    Fixture f;
    TMain& m = *f.main;
    QCOMPARE(m.windowTitle(), QStringLiteral("Программатор микросхем AT45DB161B"));
    // Size equal to both the minimum and the maximum keeps the window from being resized.
    QCOMPARE(m.size(), QSize(384, 226));
    QCOMPARE(m.minimumSize(), QSize(384, 226));
    QCOMPARE(m.maximumSize(), QSize(384, 226));
    QVERIFY(!(m.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(m.windowIcon().availableSizes().contains(QSize(32, 32)));
    QCOMPARE(f.PB()->Progress(), 0);
    QVERIFY(f.Edit("FileIn")->text().isEmpty());
    QVERIFY(f.Edit("FileOut")->text().isEmpty());

    const QStringList order{"BTN_TestProg", "BTN_Read", "BTN_Write", "BTN_Cancel", "FileIn", "FileOut"};
    // A disabled widget would be passed over in the focus chain, which would hide its place in the
    // order.
    f.Button("BTN_Cancel")->setEnabled(true);  // so that it takes part in the chain
    QWidget* w = f.Button("BTN_TestProg");
    for (int i = 1; i < order.size(); ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty()) w = w->nextInFocusChain();
        QCOMPARE(w->objectName(), order[i]);
    }
}

void TestMainForm::opensCentredOnTheScreen() {
    Fixture f;
    TMain& m = *f.main;
    // Starting at the corner means the window must be centred when it is shown, not left at a
    // stored position.
    m.move(0, 0);  // a position stored anywhere else
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const QPoint offset = m.frameGeometry().center() - m.screen()->availableGeometry().center();
    // The frame's centre may differ from the screen's available centre by 2 pixels in all, for
    // rounding of odd sizes.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

void TestMainForm::gaugeOnScreenFollowsEveryPageAndRepaintsOnlyWhenItChanges() {
    // The reports of a whole job, each handled on its own as with a real cable: after every page
    // the window on the screen shows the gauge as it is at that page, while the gauge is repainted
    // only when its bar or its percentage moves.
    Fixture f;
    TMain& m = *f.main;
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    TGauge* pb = f.PB();
    // Calls the report slots by name, as the worker's queued reports would, starting at 0 with a
    // maximum of PAGE_COUNT - 1 before the page loop.
    QVERIFY(QMetaObject::invokeMethod(&m, "OnProgress", Q_ARG(int, 0)));
    QVERIFY(QMetaObject::invokeMethod(&m, "OnMaxValue", Q_ARG(int, PAGE_COUNT - 1)));
    QCoreApplication::processEvents();
    // A separate gauge with the same size, font, colour and maximum. Its rendering at each page is
    // the picture the window must show.
    TGauge reference;
    reference.resize(pb->size());
    reference.setFont(pb->font());
    reference.SetForeColor(pb->ForeColor());
    reference.SetMaxValue(PAGE_COUNT - 1);
    // Installed after the first events were handled, so only paints caused by the page loop are
    // counted.
    EventCounter paints(QEvent::Paint);
    pb->installEventFilter(&paints);
    for (int page = 0; page < PAGE_COUNT; ++page) {
        QVERIFY(QMetaObject::invokeMethod(&m, "OnProgress", Q_ARG(int, page)));
        QCoreApplication::processEvents();
        reference.SetProgress(page);
        // Grabs what the screen shows, not a fresh rendering of the widget, so a gauge that
        // skipped a needed repaint would still show its old picture here.
        const QImage shown = m.screen()->grabWindow(m.winId(), pb->x(), pb->y(), pb->width(), pb->height()).toImage();
        const QImage expected = reference.grab().toImage();
        // Both images are converted to RGB32 first, since a screen grab and a widget grab may come
        // in different formats.
        QVERIFY2(shown.convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32),
                 qPrintable(QStringLiteral("page %1").arg(page)));
    }
    // The bar moves by a pixel at most (width - 2) times inside its frame, the percentage 100 times.
    QVERIFY2(paints.count >= 100 && paints.count <= pb->width() - 2 + 100, qPrintable(QString::number(paints.count)));
}

void TestMainForm::jobSendsTheWindowOnlyPagesThatChangeTheGauge() {
    const QByteArray image = Pattern(IMAGE_SIZE, 3);
    const QString in = Path("image.bin");
    PutFile(in, image);
    Fixture f;
    f.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.main.get()));
    // MetaCall events are the queued slot calls from the worker, so this counts how many reports
    // the window received.
    EventCounter reports(QEvent::MetaCall);  // the queued reports (slot calls)
    f.main->installEventFilter(&reports);
    int shownAtEnd = -1;
    // Records the gauge's percentage at the moment the end box appears.
    f.boxes.onShow = [&](const kemrup::testing::ShownBox&) { shownAtEnd = f.PB()->PercentDone(); };
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    QVERIFY(f.WaitForJobEnd());
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"));
    QCOMPARE(shownAtEnd, 100);  // the last page reached the gauge before the box
    QVERIFY(ChipMemory(f.rig) == image);
    // Progress 0, the maximum and the end, beside at most one page for each pixel of the bar and
    // each percent; a report for every page would be 4096.
    QVERIFY2(reports.count <= 3 + f.PB()->width() - 2 + 100, qPrintable(QString::number(reports.count)));
}

void TestMainForm::captionsFit() {
    Fixture f;
    TMain& m = *f.main;
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    // The screenshot is taken only when the variable is set; it is saved before the checks and
    // does not affect them.
    const QString shots = qEnvironmentVariable("KEMRUP_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        f.Edit("FileIn")->setText(QStringLiteral("/home/operator/voice.bin"));
        f.PB()->SetMaxValue(4095);
        f.PB()->SetProgress(1500);
        QVERIFY(m.grab().save(shots + QStringLiteral("/kemrup_main.png")));
    }
    for (auto* b : m.findChildren<QPushButton*>()) {
        // The caption without its accelerator mark, with a few pixels to spare
        // on either side.
        const int text = QFontMetrics(b->font()).horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        // 12 pixels of spare width, about 6 on each side of the caption.
        QVERIFY2(text + 12 <= b->width(), qPrintable(b->objectName()));
    }
    for (const char* name : {"RxLabel1", "RxLabel2"}) {
        auto* l = f.Find<QLabel>(name);
        // right() is the last pixel inside the label, so it must lie left of the window's width.
        QVERIFY2(l->geometry().right() < m.width(), name);
        QVERIFY2(l->width() >= QFontMetrics(l->font()).horizontalAdvance(l->text()), name);
    }
}

void TestMainForm::startCommandsTestInOrder_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("cable");
    QTest::addColumn<bool>("supply");
    QTest::addColumn<QString>("fileName");  // "@" stands for the test folder
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    const QString noCable = QStringLiteral("Программатор не подключен!");
    const QString noSupply = QStringLiteral("Источник питания не подключен!");
    const QString err = QStringLiteral("Ошибка");
    // The rows fix the order of the checks: the cable first, then the supply, then the file name
    // and the file. With neither cable nor supply, only the cable is reported.
    QTest::newRow("read: no cable before empty name") << false << false << true << "" << noCable << err;
    QTest::newRow("write: no cable before empty name") << true << false << true << "" << noCable << err;
    QTest::newRow("read: no cable and no supply") << false << false << false << "@/x.bin" << noCable << err;
    QTest::newRow("read: no supply before empty name") << false << true << false << "" << noSupply << err;
    QTest::newRow("write: no supply before missing file") << true << true << false << "@/none.bin" << noSupply << err;
    QTest::newRow("read: empty name") << false << true << true << ""
                                      << "Не задано имя файла для сохранения прошивки!" << kTitle;
    QTest::newRow("write: empty name") << true << true << true << ""
                                       << "Не задано имя файла для чтения прошивки!" << kTitle;
    QTest::newRow("write: no such file") << true << true << true << "@/none.bin"
                                         << "Ошибка открытия файла\r\n@/none.bin" << kTitle;
    QTest::newRow("write: a folder") << true << true << true << "@"
                                     << "Ошибка открытия файла\r\n@" << kTitle;
    QTest::newRow("read: cannot be created") << false << true << true << "@/no/such/dir.bin"
                                             << "Ошибка открытия файла\r\n@/no/such/dir.bin" << kTitle;
}

void TestMainForm::startCommandsTestInOrder() {
    QFETCH(bool, write);
    QFETCH(bool, cable);
    QFETCH(bool, supply);
    QFETCH(QString, fileName);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    // The same folder path goes into the name and into the expected text, which quotes the name.
    fileName.replace(QLatin1Char('@'), dir_.path());
    text.replace(QLatin1Char('@'), dir_.path());

    Fixture f;
    f.rig.cable.SetCablePresent(cable);
    f.rig.cable.SetSupplyPresent(supply);
    // Read takes its name from FileOut and Write from FileIn.
    f.Edit(write ? "FileIn" : "FileOut")->setText(fileName);
    f.Button(write ? "BTN_Write" : "BTN_Read")->click();

    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(f.boxes.shown[0].text, text);
    QCOMPARE(f.boxes.shown[0].caption, caption);
    QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Error);
    QVERIFY(!f.main->JobRunning());
    QVERIFY(f.Idle());
    QVERIFY(!f.rig.PowerPin());
    // A refused Read must not leave a new output file behind; empty names and the folder itself
    // are not checked for this.
    if (!write && !fileName.isEmpty() && fileName != dir_.path()) QVERIFY(!QFile::exists(fileName));
}

void TestMainForm::failedTestLeavesTheOutputFileAlone() {
    const QString out = Path("keep.bin");
    PutFile(out, "old content");
    Fixture f;
    f.Edit("FileOut")->setText(out);
    // Without the supply, Read is refused before the output file is opened, so its 11 bytes must
    // stay as they were.
    f.rig.cable.SetSupplyPresent(false);
    f.Button("BTN_Read")->click();
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(ReadFile(out), QByteArray("old content"));
}

void TestMainForm::existingFileThatCannotBeOpenedEndsWrite() {
    // A name that exists but cannot be opened for reading, for any user: a
    // local socket.
    const QString in = Path("socket.bin");
    // A Unix socket bound to a path leaves a file of that name that exists but cannot be opened
    // for reading.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray local = QFile::encodeName(in);
    // sun_path has a fixed size. A name shorter than it also leaves at least one of the zeroed
    // bytes from addr{} as the terminator after the copy.
    QVERIFY(local.size() < qsizetype{sizeof(addr.sun_path)});
    std::memcpy(addr.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);

    Fixture f;
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    ::close(fd);
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    // The expected message is the quoted name, a period and the system's reason.
    QVERIFY2(f.boxes.shown[0].text.startsWith(QStringLiteral("Cannot open file \"") + in + QStringLiteral("\". ")),
             qPrintable(f.boxes.shown[0].text));
    // The prefix is 18 characters and the closing quote with period and space 3 more, so in.size()
    // + 21. With the final period that makes in.size() + 22, and anything longer means the reason
    // is not empty.
    QVERIFY(f.boxes.shown[0].text.size() > in.size() + 22);  // the system's reason follows
    QVERIFY(f.boxes.shown[0].text.endsWith(QLatin1Char('.')));
    // A reason that already ends in a period must not get a second one.
    QVERIFY(!f.boxes.shown[0].text.endsWith(QLatin1String("..")));
    QCOMPARE(f.boxes.shown[0].caption, kTitle);
    QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Error);
    QVERIFY(f.Idle());
    QVERIFY(!f.rig.PowerPin());
}

void TestMainForm::writeThenReadBack() {
    const QByteArray image = Pattern(IMAGE_SIZE);
    const QString in = Path("image.bin");
    const QString out = Path("read.bin");
    PutFile(in, image);
    Fixture f;

    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    // The click returns while the job is still running on the worker, with the start commands
    // disabled and Stop enabled.
    QVERIFY(f.main->JobRunning());
    QVERIFY(!f.Button("BTN_Read")->isEnabled());
    QVERIFY(!f.Button("BTN_Write")->isEnabled());
    QVERIFY(!f.Button("BTN_TestProg")->isEnabled());
    QVERIFY(f.Button("BTN_Cancel")->isEnabled());
    int maxSeen = 0;
    int maxValue = 0;
    // Samples the gauge between event rounds to show that progress moved and the maximum was 4095.
    QVERIFY(f.WaitForJobEnd([&] {
        maxSeen = std::max(maxSeen, f.PB()->Progress());
        maxValue = std::max(maxValue, f.PB()->MaxValue());
    }));
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"));
    QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("Сообщение"));
    QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Information);
    QVERIFY(f.Idle());
    // The gauge goes back to 0 when the job ends.
    QCOMPARE(f.PB()->Progress(), 0);
    QCOMPARE(maxValue, 4095);
    QVERIFY(maxSeen > 0);
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(ChipMemory(f.rig) == image);
    QVERIFY(f.rig.chip.Faults().empty());

    f.Edit("FileOut")->setText(out);
    f.Button("BTN_Read")->click();
    QVERIFY(f.main->JobRunning());
    QVERIFY(f.WaitForJobEnd());
    // The one box is still the Write's; the Read added none.
    QCOMPARE(f.boxes.shown.size(), size_t{1});  // a complete read shows nothing
    QVERIFY(f.Idle());
    // The worker cleared the stop flag before the job counted as ended.
    QVERIFY(!f.main->StopFlag.load());
    QVERIFY(ReadFile(out) == image);
}

void TestMainForm::stopEndsAfterThePageInProgress() {
    const QString out = Path("part.bin");
    PutFile(out, "old content");
    Fixture f;
    f.Edit("FileOut")->setText(out);
    f.Button("BTN_Read")->click();
    // Waits until page 5 is shown, with the job still running, so the Stop lands in the middle of
    // the chip.
    QVERIFY(f.WaitForPage(5));
    const int shown = f.PB()->Progress();
    f.Button("BTN_Cancel")->click();  // returns once the worker has acknowledged
    QVERIFY(!f.main->JobRunning());
    QVERIFY(!f.main->StopFlag.load());
    QVERIFY(f.Idle());
    QCOMPARE(f.PB()->Progress(), 0);
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(f.boxes.shown.empty());
    const QByteArray got = ReadFile(out);
    // The file started with 11 bytes of old content, so a length that is a multiple of 528 shows
    // it was rewritten from its start. If page 5 was shown, at least 6 × 528 = 3168 bytes must be
    // there.
    QCOMPARE(got.size() % 528, 0);
    QVERIFY(got.size() >= (shown + 1) * 528);
    QVERIFY(got.size() < qsizetype{IMAGE_SIZE});
    QVERIFY(got == ChipMemory(f.rig).left(got.size()));
}

void TestMainForm::nothingStartsWhileAStopWaits_data() {
    QTest::addColumn<bool>("byClose");
    // Stop and closing the window both have to wait for the worker; each row tests one of them.
    QTest::newRow("Stop") << false;
    QTest::newRow("close") << true;
}

void TestMainForm::nothingStartsWhileAStopWaits() {
    QFETCH(bool, byClose);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString first = Path(tag + "-first.bin");
    const QString second = Path(tag + "-second.bin");
    const QString in = Path(tag + "-in.bin");
    // The input for the Write attempted during the wait, so that a wrongly started Write would
    // have a file to take.
    PutFile(in, Pattern(3 * PAGE_SIZE));
    Fixture f;
    f.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.main.get()));

    // The first job's worker is held at its end, after its end report and before
    // it clears StopFlag; meanwhile the window is asked to start Read and Write.
    // Should the worker never be let go (a start command waiting for it), it goes
    // on by itself after a while, so that the test fails instead of hanging.
    constexpr int kPatienceMs = 20000;
    // The held worker blocks on this until the queued lambda on the main thread releases it, or
    // until kPatienceMs pass.
    QSemaphore letGo;
    // Atomic because it is incremented on the worker thread.
    std::atomic<int> ends{0};
    bool waiting = false;  // the Stop (or the close) has not returned yet
    // Each default is the opposite of the expected result, so a lambda that never ran fails every
    // check.
    struct {
        bool ran = false, inWait = false, started = false, readEnabled = true, writeEnabled = true, testEnabled = true,
             cancelEnabled = true;
        QString typed;
    } seen;
    f.atJobEnd = [&] {
        // Only the first job's end is held; the Read started at the end of the test passes
        // through.
        if (ends++ > 0) return;
        // Queued to the window's thread, so it runs only when the main thread handles events
        // inside the Stop or close wait; seen.inWait records that it did.
        QMetaObject::invokeMethod(
            f.main.get(),
            [&] {
                seen.ran = true;
                seen.inWait = waiting;
                seen.readEnabled = f.Button("BTN_Read")->isEnabled();
                seen.writeEnabled = f.Button("BTN_Write")->isEnabled();
                seen.testEnabled = f.Button("BTN_TestProg")->isEnabled();
                seen.cancelEnabled = f.Button("BTN_Cancel")->isEnabled();
                f.Edit("FileOut")->setText(second);
                f.Edit("FileIn")->setText(in);
                for (const char* name : {"BTN_Read", "BTN_Write"}) {
                    QTest::mouseClick(f.Button(name), Qt::LeftButton);
                }
                // Calls the handlers directly, past the disabled buttons, to show that the window
                // itself refuses while the old worker is still being waited for.
                f.main->BTN_ReadClick();  // as a shortcut would, whatever the button shows
                f.main->BTN_WriteClick();
                seen.started = f.main->JobRunning();
                // The window answers: typing reaches the edit.
                f.Edit("FileOut")->setFocus();
                QTest::keyClicks(f.Edit("FileOut"), "x");
                seen.typed = f.Edit("FileOut")->FileName();
                // Puts the name back so that the Read at the end of the test writes to second.
                f.Edit("FileOut")->setText(second);
                // Lets the worker go before the check below, so that a failure ends the process
                // instead of leaving the worker blocked.
                letGo.release();
                if (seen.started) {
                    // The old wait would now wait for the new job, whose end report waits for this thread.
                    qFatal("a job started while the last one's worker was still being waited for");
                }
            },
            Qt::QueuedConnection);
        // Bounded, so the worker goes on by itself if the lambda never runs.
        letGo.tryAcquire(1, kPatienceMs);
    };

    f.Edit("FileOut")->setText(first);
    f.Button("BTN_Read")->click();
    QVERIFY(f.WaitForPage(2));
    waiting = true;
    if (byClose) {
        QVERIFY(f.main->close());
    } else {
        f.Button("BTN_Cancel")->click();  // returns once the worker has gone
    }
    waiting = false;

    QVERIFY(seen.ran);
    QVERIFY(seen.inWait);
    QVERIFY(!seen.started);
    QVERIFY(!seen.readEnabled);
    QVERIFY(!seen.writeEnabled);
    QVERIFY(!seen.testEnabled);
    QVERIFY(!seen.cancelEnabled);
    QCOMPARE(seen.typed, second + QLatin1Char('x'));
    QCOMPARE(ends.load(), 1);
    QVERIFY(!f.main->JobRunning());
    QVERIFY(!f.main->StopFlag.load());
    QVERIFY(f.Idle());
    QCOMPARE(f.PB()->Progress(), 0);
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(f.boxes.shown.empty());
    // No second Read started, so its file was never created.
    QVERIFY(!QFile::exists(second));
    // No Write started either: the chip was neither erased nor programmed.
    QCOMPARE(f.rig.chip.TotalErases() + f.rig.chip.TotalPrograms(), 0);
    // After a close the window is hidden and there is nothing more to start.
    if (byClose) {
        QVERIFY(!f.main->isVisible());
        return;
    }

    // The next Read works.
    f.Button("BTN_Read")->click();
    QVERIFY(f.main->JobRunning());
    QVERIFY(f.WaitForJobEnd());
    QVERIFY(f.boxes.shown.empty());
    QVERIFY(f.Idle());
    QVERIFY(ReadFile(second) == ChipMemory(f.rig));
}

void TestMainForm::escPressesStopOnlyDuringAJob() {
    Fixture f;
    f.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.main.get()));
    // With no job running, Esc changes nothing and shows nothing.
    QTest::keyClick(f.Edit("FileOut"), Qt::Key_Escape);  // nothing to stop
    QVERIFY(f.boxes.shown.empty());
    QVERIFY(f.Idle());

    f.Edit("FileOut")->setText(Path("esc.bin"));
    f.Button("BTN_Read")->click();
    QVERIFY(f.WaitForPage(2));
    f.Edit("FileOut")->setFocus();
    // During a job, Esc in an edit acts as Stop and the job ends before keyClick returns.
    QTest::keyClick(f.Edit("FileOut"), Qt::Key_Escape);
    QVERIFY(!f.main->JobRunning());
    QVERIFY(f.Idle());
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(ReadFile(Path("esc.bin")).size() < qsizetype{IMAGE_SIZE});
}

void TestMainForm::jobEndBoxes_data() {
    QTest::addColumn<int>("fault");  // 0 none, 1 no chip, 2 never ready
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<MsgIcon>("icon");
    QTest::newRow("complete write") << 0 << "Микросхема AT45DB161B успешно запрограммирована!"
                                    << "Сообщение" << MsgIcon::Information;
    QTest::newRow("no chip") << 1 << "Микросхема не отвечает!"
                             << "Ошибка" << MsgIcon::Error;
    QTest::newRow("chip never ready") << 2 << "Микросхема не отвечает!"
                                      << "Ошибка" << MsgIcon::Error;
}

void TestMainForm::jobEndBoxes() {
    QFETCH(int, fault);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(MsgIcon, icon);
    const QString in = Path("blank.bin");
    PutFile(in, QByteArray());  // empty: every page blank
    Fixture f;
    // With no chip on the cable, or a chip that never becomes ready, the Write ends with the same
    // "not responding" error.
    if (fault == 1) f.rig.cable.SetChipPresent(false);
    if (fault == 2) f.rig.chip.SetNeverReady(true);
    bool poweredAtBox = true;
    // Records the power pin at the moment the box is shown, to show the power was off before the
    // end box appeared.
    f.boxes.onShow = [&](const testing::ShownBox&) { poweredAtBox = f.rig.PowerPin(); };
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    QVERIFY(f.WaitForJobEnd());
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(f.boxes.shown[0].text, text);
    QCOMPARE(f.boxes.shown[0].caption, caption);
    QCOMPARE(f.boxes.shown[0].icon, icon);
    QVERIFY(!poweredAtBox);
    QVERIFY(f.Idle());
}

void TestMainForm::fullDiskEndsAReadJob_data() {
    QTest::addColumn<bool>("programsOwnStart");
    QTest::newRow("limit alone") << false;
    // As under `ulimit -f`: SIGXFSZ as a new process has it, then the program's start-up.
    QTest::newRow("ulimit -f") << true;
}

void TestMainForm::fullDiskEndsAReadJob() {
    QFETCH(bool, programsOwnStart);
    const QString out = Path("full.bin");
    using SignalHandler = void (*)(int);
    // For the "ulimit -f" row, puts SIGXFSZ back to its default, as a new process has it, and
    // keeps the old handler so it can be restored at the end.
    const SignalHandler before = programsOwnStart ? std::signal(SIGXFSZ, SIG_DFL) : SIG_DFL;
    if (programsOwnStart) PrepareProcess();
    Fixture f;
    f.Edit("FileOut")->setText(out);
    {
        // Room for three pages and a bit of the fourth.
        FileSizeLimit limit(3 * PAGE_SIZE + 100,
                            programsOwnStart ? FileSizeLimit::Signal::Keep : FileSizeLimit::Signal::Ignore);
        QVERIFY(limit.Ok());
        f.Button("BTN_Read")->click();
        QVERIFY(f.WaitForJobEnd());
    }
    // Puts back the handler that was in force before the test, so later tests run as before.
    if (programsOwnStart) std::signal(SIGXFSZ, before);
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    // A failed write to the output file gives this error with the file's name, rather than ending
    // the process.
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("Ошибка записи файла\r\n") + out);
    QCOMPARE(f.boxes.shown[0].caption, kTitle);
    QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Error);
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(f.Idle());
}

void TestMainForm::specialFilesAreRefusedAtOnce_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("fileName");  // "@" stands for the test folder
    QTest::newRow("read: FIFO") << false << "@/fifo.bin";
    QTest::newRow("write: FIFO") << true << "@/fifo.bin";
    QTest::newRow("read: device") << false << "/dev/null";
    QTest::newRow("write: device") << true << "/dev/null";
}

void TestMainForm::specialFilesAreRefusedAtOnce() {
    QFETCH(bool, write);
    QFETCH(QString, fileName);
    fileName.replace(QLatin1Char('@'), dir_.path());
    // The FIFO is made at the same path for every row; the device rows also create it, and the
    // guard removes it afterwards.
    FifoGuard fifo(QFile::encodeName(Path("fifo.bin")).toStdString());
    QVERIFY(fifo.Made());
    // A device row is skipped where that device does not exist.
    if (!QFileInfo::exists(fileName)) QSKIP("no such device here");
    Fixture f;
    const QByteArray chip = ChipMemory(f.rig);
    f.Edit(write ? "FileIn" : "FileOut")->setText(fileName);
    f.Button(write ? "BTN_Write" : "BTN_Read")->click();
    // The FIFO must not have been opened in a way that waits for another party.
    QVERIFY2(!fifo.Fired(), "the command waited on the FIFO");

    // Write refuses a non-regular input with its "Not a regular file" reason; Read gives its usual
    // error for an output it cannot open.
    f.ExpectRefused(write ? QStringLiteral("Cannot open file \"%1\". Not a regular file.").arg(fileName)
                          : QStringLiteral("Ошибка открытия файла\r\n") + fileName);
    // A failing QCOMPARE inside ExpectRefused returns only from that helper, so the test must stop
    // here on its own.
    if (QTest::currentTestFailed()) return;
    QVERIFY(ChipMemory(f.rig) == chip);
    QVERIFY(fifo.StillFifo());
}

void TestMainForm::unreadableInputEndsWriteAtOnce() {
    // A regular file of the system that cannot be read from its start.
    const QString in = QStringLiteral("/proc/self/mem");
    if (!QFile::exists(in)) QSKIP("no /proc here");
    Fixture f;
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    // The reason is the standard library's text for EIO, so the check does not depend on the
    // language of the system's messages.
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("Cannot open file \"/proc/self/mem\". %1.")
                                        .arg(QString::fromStdString(std::generic_category().message(EIO))));
    QCOMPARE(f.boxes.shown[0].caption, kTitle);
    QVERIFY(!f.main->JobRunning());
    QVERIFY(f.Idle());
    QCOMPARE(f.rig.chip.TotalErases() + f.rig.chip.TotalPrograms(), 0);
}

void TestMainForm::writeTakesTheFileAsItWasAtTheStart_data() {
    QTest::addColumn<bool>("cut");
    QTest::newRow("rewritten") << false;
    QTest::newRow("cut") << true;
}

void TestMainForm::writeTakesTheFileAsItWasAtTheStart() {
    QFETCH(bool, cut);
    const QByteArray image = Pattern(IMAGE_SIZE, 7);
    const QString in = Path("changing.bin");
    PutFile(in, image);
    Fixture f;
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    // The file is changed only after page 3 has been programmed.
    QVERIFY(f.WaitForPage(3));
    if (cut) {
        // Cut to 1000 bytes, or rewritten with the seed-8 pattern, in the middle of the job.
        QVERIFY(QFile::resize(in, 1000));
    } else {
        PutFile(in, Pattern(IMAGE_SIZE, 8));
    }
    QVERIFY(f.WaitForJobEnd());
    QCOMPARE(f.boxes.shown.size(), size_t{1});
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"));
    QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Information);
    // The chip holds the seed-7 image: the job used the contents the file had when Write was
    // clicked.
    QVERIFY(ChipMemory(f.rig) == image);
    QVERIFY(f.rig.chip.Faults().empty());
}

void TestMainForm::writeRefusesAFileAnotherProgramHasOpenForWriting() {
    const QString in = Path("in-use.bin");
    const QByteArray image = Pattern(IMAGE_SIZE, 9);
    PutFile(in, image);
    {
        const int fd = ::open(QFile::encodeName(in).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        // A read lease can be taken only if the filesystem supports leases; without one the test
        // cannot run and is skipped.
        const bool leases = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        ::close(fd);
        if (!leases) QSKIP("no read lease in the temporary folder");
    }
    // Another program holds the file open for writing until told to let go.
    int letGo[2], opened[2];
    // letGo lets the parent release the child, and opened lets the child report that it has the
    // file open for writing.
    QVERIFY(::pipe(letGo) == 0 && ::pipe(opened) == 0);
    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    // In the child: it opens the file for writing, reports it, then blocks until the parent closes
    // letGo, which reads as end of file. _exit skips the parent's exit handlers.
    if (writer == 0) {
        ::close(letGo[1]);
        ::close(opened[0]);
        const int fd = ::open(QFile::encodeName(in).constData(), O_WRONLY);
        char c = 0;
        const bool ok = fd >= 0 && ::write(opened[1], "o", 1) == 1 && ::read(letGo[0], &c, 1) >= 0;
        ::_exit(ok ? 0 : 1);
    }
    ::close(letGo[0]);
    ::close(opened[1]);
    char c = 0;
    // Blocks until the child holds the file open, so the click below meets the writer.
    QCOMPARE(::read(opened[0], &c, 1), ssize_t{1});
    ::close(opened[0]);

    Fixture f;
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    ::close(letGo[1]);
    int status = 0;
    // The child must exit 0, which shows it really held the file open for writing during the
    // click.
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The expected refusal text for a file held open for writing by another process.
    f.ExpectRefused(
        QStringLiteral(
            "Cannot open file \"%1\". The process cannot access the file because it is being used by another process.")
            .arg(in));
    // Stops here if ExpectRefused failed, for the same reason as in specialFilesAreRefusedAtOnce.
    if (QTest::currentTestFailed()) return;

    // Once the other program has closed the file, Write takes it.
    f.Button("BTN_Write")->click();
    QVERIFY(f.WaitForJobEnd());
    // Two boxes: the earlier refusal and now the success.
    QCOMPARE(f.boxes.shown.size(), size_t{2});
    QCOMPARE(f.boxes.shown[1].text, QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"));
    QVERIFY(ChipMemory(f.rig) == image);
}

void TestMainForm::closingDuringAJobStopsItFirst() {
    const QString in = Path("close.bin");
    PutFile(in, Pattern(IMAGE_SIZE, 4));
    Fixture f;
    f.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.main.get()));
    f.Edit("FileIn")->setText(in);
    f.Button("BTN_Write")->click();
    QVERIFY(f.WaitForPage(3));
    // close() returns true, and by then the job has stopped and the power is off.
    QVERIFY(f.main->close());
    QVERIFY(!f.main->isVisible());
    QVERIFY(!f.main->JobRunning());
    QVERIFY(!f.rig.PowerPin());
    QVERIFY(f.boxes.shown.empty());  // stopped: no success
    QVERIFY(f.rig.chip.Faults().empty());
    // Every page begun was finished: programmed in full, none half-done.
    const long programs = f.rig.chip.TotalPrograms();
    // Page 3 was shown, so at least pages 0 to 3 were programmed; the close stopped the job before
    // the last page.
    QVERIFY(programs >= 4 && programs < PAGE_COUNT);
    // Each programmed page matches the pattern in full, so no page was left half-programmed.
    QVERIFY(ChipMemory(f.rig).left(programs * 528) == Pattern(IMAGE_SIZE, 4).left(programs * 528));
    QFile file(in);
    QVERIFY(file.open(QIODevice::ReadWrite));  // the job file is closed
}

void TestMainForm::saveDialogAddsBin_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result");
    // The save dialog's answer without an extension gets ".bin". A cancelled dialog leaves the
    // edit empty, and the open dialog's answer is never completed.
    QTest::newRow("save, no extension") << "FileOut"
                                        << "/data/dump"
                                        << "/data/dump.bin";
    QTest::newRow("save, extension") << "FileOut"
                                     << "/data/dump.img"
                                     << "/data/dump.img";
    QTest::newRow("save, cancelled") << "FileOut"
                                     << ""
                                     << "";
    QTest::newRow("open, no extension") << "FileIn"
                                        << "/data/image"
                                        << "/data/image";
}

void TestMainForm::saveDialogAddsBin() {
    QFETCH(QString, edit);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    Fixture f;
    f.dialogs.answer = answer;
    auto* e = f.main->findChild<TFilenameEdit*>(edit);
    e->Button()->click();
    QCOMPARE(e->text(), result);
    // One dialog call, with this filter, whichever edit's button was clicked.
    QCOMPARE(f.dialogs.filters, QStringList{QStringLiteral("Binary (*.bin);;Все файлы (*)")});
}

void TestMainForm::saveNameCompletion_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("completed");
    const QString bin = QStringLiteral("bin");
    // A trailing dot, a dot in a folder's name and a leading dot of a hidden file are not
    // extensions, so "/data/dump." becomes "/data/dump..bin". An extension in any letter case is
    // kept.
    QTest::newRow("no extension") << "/data/dump" << bin << "/data/dump.bin";
    QTest::newRow("bare relative name") << "dump" << bin << "dump.bin";
    QTest::newRow("its own extension") << "/data/dump.img" << bin << "/data/dump.img";
    QTest::newRow("the default in upper case") << "/data/dump.BIN" << bin << "/data/dump.BIN";
    QTest::newRow("the default already") << "/data/dump.bin" << bin << "/data/dump.bin";
    QTest::newRow("two extensions") << "/data/dump.tar.gz" << bin << "/data/dump.tar.gz";
    QTest::newRow("trailing dot is no extension") << "/data/dump." << bin << "/data/dump..bin";
    QTest::newRow("dot in a folder's name") << "/data/v1.5/dump" << bin << "/data/v1.5/dump.bin";
    QTest::newRow("hidden file") << "/data/.dump" << bin << "/data/.dump.bin";
    QTest::newRow("hidden file with extension") << "/data/.dump.img" << bin << "/data/.dump.img";
    QTest::newRow("cancelled") << "" << bin << "";
    QTest::newRow("no default extension") << "/data/dump"
                                          << ""
                                          << "/data/dump";
}

void TestMainForm::saveNameCompletion() {
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, completed);
    QCOMPARE(CompleteSaveName(name, ext), completed);
    // Completing an already completed name must not add ".bin" a second time.
    QCOMPARE(CompleteSaveName(completed, ext), completed);  // a completed name stays as it is
}

void TestMainForm::replaceQuestionIsAboutTheCompletedName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("existing");  // files in the folder before, each holding "old"
    QTest::addColumn<bool>("replace");          // the answer to the question, if one is asked
    QTest::addColumn<QString>("asked");         // the file the question names; empty: none asked
    QTest::addColumn<QString>("chosen");        // the file FileOut names afterwards
    const QStringList both{QStringLiteral("dump"), QStringLiteral("dump.bin")};
    // The question names dump.bin, the name the typed "dump" completes to, not the existing bare
    // "dump".
    QTest::newRow("no extension, both exist") << "dump" << both << true << "dump.bin"
                                              << "dump.bin";
    QTest::newRow("no extension, only the bare name exists")
        << "dump" << QStringList{QStringLiteral("dump")} << true << ""
        << "dump.bin";
    // After refusing, the dialog is cancelled, so FileOut keeps the "start" it had before.
    QTest::newRow("no extension, replace refused") << "dump" << both << false << "dump.bin"
                                                   << "start";
    // dump..bin does not exist, so no question is asked, although dump and dump.bin both do.
    QTest::newRow("trailing dot") << "dump." << both << true << ""
                                  << "dump..bin";
    QTest::newRow("own extension") << "dump.img" << QStringList{QStringLiteral("dump.img")} << true << "dump.img"
                                   << "dump.img";
}

void TestMainForm::replaceQuestionIsAboutTheCompletedName() {
    QFETCH(QString, typed);
    QFETCH(QStringList, existing);
    QFETCH(bool, replace);
    QFETCH(QString, asked);
    QFETCH(QString, chosen);
    // A folder of this row's own, so the files created for one row cannot affect another.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& name : existing) PutFile(dir.filePath(name), "old");

    // Qt's own dialogs, so that the window's overwrite question and save-name completion run as
    // they would for a user.
    Fixture f(ShortTiming(), Dialogs::Qt);
    TFilenameEdit* out = f.Edit("FileOut");
    // Its folder is where the dialog opens; the file "start" itself never exists.
    out->setText(dir.filePath(QStringLiteral("start")));  // the dialog opens in its folder

    // Plays the user at Qt's own dialog: types the name and accepts it, answers the replace
    // question, and cancels the dialog when it is still open after a refusal.
    QStringList questions;
    bool typedIn = false;
    // Polls every 5 ms; the timer keeps firing inside the modal loops of the dialog and of the
    // question box.
    QTimer user;
    user.setInterval(5);
    connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        // A message box here is the replace question: its text is recorded and it is answered with
        // Yes or No.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
            // The first time the dialog is seen, the name is typed and accepted. Accept is queued,
            // so it runs after this timer slot has returned. A dialog still open later, after a
            // refused replace, is cancelled.
            if (!typedIn) {
                typedIn = true;
                // The name field of Qt's widget-based file dialog.
                dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
                QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
            } else {
                dlg->reject();
            }
        }
    });
    user.start();
    // Blocks in the dialog's modal loop while the timer plays the user.
    out->Button()->click();
    user.stop();

    QVERIFY(typedIn);
    QCOMPARE(out->text(), dir.filePath(chosen));
    if (asked.isEmpty()) {
        QVERIFY2(questions.isEmpty(), qPrintable(questions.join(QLatin1Char('|'))));
    } else {
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith(asked + QStringLiteral(" already exists")), qPrintable(questions[0]));
    }

    // A Read empties the chosen file and no other.
    f.Button("BTN_Read")->click();
    QVERIFY(f.main->JobRunning());
    f.Button("BTN_Cancel")->click();
    QVERIFY(!f.main->JobRunning());
    for (const QString& name : existing) {
        if (name != chosen) QCOMPARE(ReadFile(dir.filePath(name)), QByteArray("old"));
    }
    QCOMPARE(QFileInfo(dir.filePath(chosen)).size() % PAGE_SIZE, 0);
}

// Builds the QApplication the widgets need and runs every private slot of TestMainForm.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
