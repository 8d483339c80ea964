// The main window over the Linux backend, whose port another driver holds at
// the first command: Read and Write answer that the programmer is not
// connected, and once that driver lets go, the next Read, Write or cable test
// claims the port, without a restart.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "programmer/app/MainForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem_linux.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimCable.h"
#include "programmer/sim/SimChip.h"
#include "programmer/sim/SimPpdev.h"
#include "programmer/tests/app/Scripted.h"

using namespace kemrup;
using kemrup::testing::ScriptedBoxes;
using kemrup::testing::ScriptedDialogs;

namespace {

struct Fixture {
    Fixture() {
        TMainServices s;
        s.boxes = &boxes;
        s.dialogs = &dialogs;
        s.terminate = [] {};
        main = std::make_unique<TMain>(*system, port, s);
    }
    ~Fixture() { main.reset(); }

    // Presses the button; a dialog it opens is closed again at once, after
    // noting whether the port was claimed by then.
    void Press(const QString& Name) {
        QTimer::singleShot(0, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                claimedInDialog = ppdev->Claimed();
                w->close();
            }
        });
        main->findChild<QPushButton*>(Name)->click();
    }
    QString LastBox() const { return boxes.shown.empty() ? QString() : boxes.shown.back().text; }

    sim::SimClock clock;
    sim::SimChip chip{clock};
    sim::SimCable cable{clock, &chip};
    std::shared_ptr<sim::SimPpdev> ppdev = std::make_shared<sim::SimPpdev>(cable);
    std::unique_ptr<LinuxPortSystem> system = sim::MakeLinuxPortSystem(ppdev);
    TLPTPort port{*system};
    ScriptedBoxes boxes;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMain> main;
    bool claimedInDialog = false;
};

const QString kNotConnected = QStringLiteral("Программатор не подключен!");

}  // namespace

class TestPortRetry : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { SetRandomBitSource({}); }

    void heldPortIsNotConnected_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("BTN_Read, file there") << "BTN_Read" << true;
        QTest::newRow("BTN_Read, no file") << "BTN_Read" << false;
        QTest::newRow("BTN_Write") << "BTN_Write" << true;
    }
    void heldPortIsNotConnected() {
        QFETCH(QString, button);
        QFETCH(bool, fileThere);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("image.bin"));
        const QByteArray content("what the file held before");
        if (fileThere) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        Fixture f;
        f.main->findChild<TFilenameEdit*>(QStringLiteral("FileIn"))->setText(name);
        f.main->findChild<TFilenameEdit*>(QStringLiteral("FileOut"))->setText(name);
        f.ppdev->SetHeldByOtherDriver(true);
        // Every status read fails and leaves zeros: all-zero test bits would match them.
        for (bool bit : {false, true}) {
            SetRandomBitSource([bit] { return bit; });
            f.Press(button);
            QCOMPARE(f.LastBox(), kNotConnected);
            QCOMPARE(f.boxes.shown.back().caption, QStringLiteral("Ошибка"));
            QVERIFY(!f.main->JobRunning());
        }
        QCOMPARE(f.boxes.shown.size(), std::size_t{2});
        QVERIFY(!f.ppdev->Claimed());
        QCOMPARE(f.ppdev->RegisterCalls(), std::uint64_t{0});
        QCOMPARE(QFile::exists(name), fileThere);
        if (fileThere) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    void commandClaimsAPortFreedSinceTheLastOne_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");  // after the cable check, with no file named; none for the dialog
        QTest::newRow("BTN_Read") << "BTN_Read" << QStringLiteral("Не задано имя файла для сохранения прошивки!");
        QTest::newRow("BTN_Write") << "BTN_Write" << QStringLiteral("Не задано имя файла для чтения прошивки!");
        QTest::newRow("BTN_TestProg") << "BTN_TestProg" << QString();
    }
    void commandClaimsAPortFreedSinceTheLastOne() {
        QFETCH(QString, button);
        QFETCH(QString, box);
        Fixture f;
        f.ppdev->SetHeldByOtherDriver(true);  // lp holds the port
        f.Press(QStringLiteral("BTN_Read"));
        QCOMPARE(f.LastBox(), kNotConnected);
        f.Press(QStringLiteral("BTN_Read"));  // still held: tried again, and refused again
        QCOMPARE(f.LastBox(), kNotConnected);
        QVERIFY(!f.ppdev->Claimed());

        f.ppdev->SetHeldByOtherDriver(false);
        const std::size_t boxesBefore = f.boxes.shown.size();
        f.Press(button);
        QVERIFY(f.ppdev->Claimed());
        if (box.isEmpty()) {
            QVERIFY(f.claimedInDialog);
            QCOMPARE(f.boxes.shown.size(), boxesBefore);
        } else {
            QCOMPARE(f.LastBox(), box);
        }
    }
};

QTEST_MAIN(TestPortRetry)
#include "tst_portretry.moc"
