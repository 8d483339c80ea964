// The cable test dialog over the simulated cable.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "programmer/app/MainForm.h"
#include "programmer/app/ProgTestForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimPpdev.h"
#include "programmer/sim/SimRig.h"
#include "programmer/tests/app/Scripted.h"

using namespace kemrup;

namespace {

// Bit masks for the data register, as the tests read it back through the cable's DataPins and the
// global DataReg. CS, SCK and SDO are the three low bits, and kPin9 is data bit 7. The cable's
// power line is bit 0 of ControlPins, so those checks use a bare 0x01.
constexpr std::uint8_t kCS = 0x01, kSCK = 0x02, kSDO = 0x04, kPin9 = 0x80;

// Looks a child up by object name. A wrong name gives a null pointer rather than a failure, which
// is why layout guards each box with QVERIFY2 before using it.
QCheckBox* Box(QWidget& D, const char* Name) { return D.findChild<QCheckBox*>(QLatin1String(Name)); }
QLabel* Label(QWidget& D, const char* Name) { return D.findChild<QLabel*>(QLatin1String(Name)); }
// Reads the WindowText role of the label's own palette, the role the dialog's red or green status
// colour is compared against.
QColor TextColour(QLabel* L) { return L->palette().color(QPalette::WindowText); }

// Clicks a box as the operator does, in the middle of its caption.
void ClickBox(QCheckBox* B) { QTest::mouseClick(B, Qt::LeftButton, {}, QPoint(B->width() / 2, B->height() / 2)); }

}  // namespace

// Each test builds its own SimRig or port, so the dialogs see a fresh simulated cable and chip
// every time.
class TestProgTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs after every test function, so fixed test bits set by one test do not reach the next
    // one.
    void cleanup() { SetRandomBitSource({}); }
    // Checks the fixed geometry, captions, timers and tab order of a freshly built dialog.
    void layout();
    void openingPowersOffAndClearsTheLines();
    void labelsWaitUntilTheFirstTick();
    void labelsShowCableAndSupply_data();
    void labelsShowCableAndSupply();
    void heldPortShowsNoCableAndNoPower_data();
    void heldPortShowsNoCableAndNoPower();
    void eachLineBoxDrivesOnlyItsLine_data();
    void eachLineBoxDrivesOnlyItsLine();
    void settingAMarkDrivesNothing();
    void pwrBoxSwitchesPowerAndShowsTheLines();
    void sdiBoxDrivesNothingAndIsCorrected();
    void okByEnterAndEsc_data();
    void okByEnterAndEsc();
    void closingWithPwrCheckedLeavesThePowerOn();
    void mainButtonOpensANewModalDialogEachTime();
    void screenshot();
};

void TestProgTest::layout() {
    sim::SimRig rig;
    TProgTest d;
    QCOMPARE(d.objectName(), QStringLiteral("ProgTest"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Тест программатора"));
    QCOMPARE(d.size(), QSize(201, 232));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    const struct {
        const char* name;
        QRect geometry;
    } boxes[] = {{"T_CS", {24, 92, 41, 17}},
                 {"T_SCK", {24, 116, 41, 17}},
                 {"T_SDO", {24, 140, 41, 17}},
                 {"T_PWR", {24, 164, 49, 17}},
                 {"T_SDI", {128, 128, 41, 17}}};
    for (const auto& b : boxes) {
        QCheckBox* c = Box(d, b.name);
        QVERIFY2(c != nullptr, b.name);
        QCOMPARE(c->geometry(), b.geometry);
        // Each caption is the object name without its two-character prefix, so "T_PWR" gives
        // "PWR".
        QCOMPARE(c->text(), QString::fromLatin1(b.name + 2));
        QVERIFY(!c->isChecked());
        QVERIFY(c->isEnabled());
    }
    auto* ok = d.findChild<QPushButton*>(QStringLiteral("BTN_OK"));
    QCOMPARE(ok->text(), QStringLiteral("&OK"));
    QCOMPARE(ok->geometry(), QRect(63, 200, 75, 25));
    QVERIFY(ok->isDefault());
    QCOMPARE(d.findChild<QFrame*>(QStringLiteral("Bevel1"))->geometry(), QRect(8, 8, 185, 65));
    QCOMPARE(d.findChild<QFrame*>(QStringLiteral("Bevel2"))->geometry(), QRect(8, 80, 185, 113));
    QCOMPARE(Label(d, "ProgConnect")->pos(), QPoint(24, 20));
    QCOMPARE(Label(d, "ProgPower")->pos(), QPoint(24, 48));
    auto* t1 = d.findChild<QTimer*>(QStringLiteral("Timer1"));
    auto* t2 = d.findChild<QTimer*>(QStringLiteral("Timer2"));
    QVERIFY(t1->isActive());
    QVERIFY(t2->isActive());
    QCOMPARE(t1->interval(), 1000);
    QCOMPARE(t2->interval(), 100);
    // Tab order.
    QWidget* w = Box(d, "T_CS");
    // Walks the focus chain from T_CS and skips widgets with NoFocus, such as labels and frames,
    // so only focusable controls are compared.
    for (const char* next : {"T_SCK", "T_SDO", "T_PWR", "T_SDI", "BTN_OK"}) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        QCOMPARE(w->objectName(), QString::fromLatin1(next));
    }
}

// Shows that opening a dialog switches power off and clears the data lines, while destroying one
// changes neither.
void TestProgTest::openingPowersOffAndClearsTheLines() {
    sim::SimRig rig;
    {
        // An earlier dialog left the chip powered and pin 9 high.
        TProgTest earlier;
        Box(earlier, "T_PWR")->click();
        SetSDO(true);
        // Sets pin 9 through the global shadow register and writes it out, so the new dialog has a
        // non-zero register to clear.
        DataReg |= kPin9;
        LPT->WriteData(DataReg);
        QVERIFY(rig.cable.ControlPins() & 0x01);
    }
    // Still powered after the earlier dialog was destroyed: destruction itself switches nothing
    // off.
    QVERIFY(rig.cable.ControlPins() & 0x01);
    TProgTest d;
    QCOMPARE(rig.cable.ControlPins() & 0x01, 0);
    QCOMPARE(rig.cable.DataPins(), std::uint8_t{0x00});
    QCOMPARE(DataReg, std::uint8_t{0x00});
}

// The dialog is never shown and the event loop never runs, so neither timer has fired yet.
void TestProgTest::labelsWaitUntilTheFirstTick() {
    sim::SimRig rig;
    TProgTest d;
    const QColor normal = d.palette().color(QPalette::WindowText);
    for (const char* name : {"ProgConnect", "ProgPower"}) {
        QCOMPARE(Label(d, name)->text(), QStringLiteral("Ожидание..."));
        QCOMPARE(TextColour(Label(d, name)), normal);
    }
}

void TestProgTest::labelsShowCableAndSupply_data() {
    QTest::addColumn<bool>("cable");
    QTest::addColumn<bool>("supply");
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QColor>("connectColour");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QColor>("powerColour");
    // The no-cable row expects "no power" in red even though the supply is present: without a
    // cable, the supply state is not reported as present.
    const QColor green(0, 128, 0), red(255, 0, 0);
    QTest::newRow("no cable") << false << true << "Программатор не подключен" << red << "Питания нет" << red;
    QTest::newRow("no supply") << true << false << "Программатор подключен" << green << "Питания нет" << red;
    QTest::newRow("both") << true << true << "Программатор подключен" << green << "Питание в норме" << green;
}

void TestProgTest::labelsShowCableAndSupply() {
    QFETCH(bool, cable);
    QFETCH(bool, supply);
    QFETCH(QString, connect);
    QFETCH(QColor, connectColour);
    QFETCH(QString, power);
    QFETCH(QColor, powerColour);
    sim::SimRig rig;
    rig.cable.SetCablePresent(cable);
    rig.cable.SetSupplyPresent(supply);
    TProgTest d;
    // Calls the 1000 ms timer's handler directly, so the test does not have to wait for a real
    // tick.
    d.Timer1Timer();
    QCOMPARE(Label(d, "ProgConnect")->text(), connect);
    QCOMPARE(TextColour(Label(d, "ProgConnect")), connectColour);
    QCOMPARE(Label(d, "ProgPower")->text(), power);
    QCOMPARE(TextColour(Label(d, "ProgPower")), powerColour);
    for (const char* name : {"ProgConnect", "ProgPower"}) {
        QLabel* l = Label(d, name);
        QVERIFY(l->width() >= QFontMetrics(l->font()).horizontalAdvance(l->text()));
        // Bevel1 starts at x 8 and is 185 wide, so a right edge below 193 keeps the longest text
        // inside its frame.
        QVERIFY(l->geometry().right() < 8 + 185);  // inside its frame
    }
}

void TestProgTest::heldPortShowsNoCableAndNoPower_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("power");
    QTest::newRow("held by another driver") << true << "Программатор не подключен"
                                            << "Питания нет";
    QTest::newRow("free") << false << "Программатор подключен"
                          << "Питание в норме";
}

// Builds the Linux backend by hand instead of using SimRig, so the simulated ppdev can be marked
// as held before the dialog first touches it.
void TestProgTest::heldPortShowsNoCableAndNoPower() {
    QFETCH(bool, held);
    QFETCH(QString, connect);
    QFETCH(QString, power);
    // Cable and supply are there; the Linux backend's port may be held by another driver.
    sim::SimClock clock;
    sim::SimChip chip{clock};
    sim::SimCable cable{clock, &chip};
    auto ppdev = std::make_shared<sim::SimPpdev>(cable);
    ppdev->SetHeldByOtherDriver(held);
    std::unique_ptr<LinuxPortSystem> system = sim::MakeLinuxPortSystem(ppdev);
    TLPTPort port(*system);
    port.SetPortSelect(0x20);
    // The dialog reaches the port only through the globals LPT and DataReg, so both are pointed at
    // this local port and cleared first.
    LPT = &port;
    DataReg = 0;
    // All-zero test bits match the zeros that a failed status read leaves.
    SetRandomBitSource([] { return false; });
    {
        TProgTest d;
        // A second tick checks that the labels stay the same: a held port is refused again, and a
        // free one stays claimed.
        for (int tick = 0; tick < 2; ++tick) {
            d.Timer1Timer();
            const QColor colour = held ? QColor(255, 0, 0) : QColor(0, 128, 0);
            QCOMPARE(Label(d, "ProgConnect")->text(), connect);
            QCOMPARE(TextColour(Label(d, "ProgConnect")), colour);
            QCOMPARE(Label(d, "ProgPower")->text(), power);
            QCOMPARE(TextColour(Label(d, "ProgPower")), colour);
        }
    }
    // Cleared before the local port goes out of scope at the end of the function, so the global
    // pointer never dangles.
    LPT = nullptr;
    // The port ends up claimed only in the free row. In the held row, both ticks failed to claim
    // it.
    QCOMPARE(ppdev->Claimed(), !held);
}

void TestProgTest::eachLineBoxDrivesOnlyItsLine_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("bit");
    QTest::newRow("CS") << "T_CS" << int{kCS};
    QTest::newRow("SCK") << "T_SCK" << int{kSCK};
    QTest::newRow("SDO") << "T_SDO" << int{kSDO};
}

// Clicks the box in a shown window, so it goes through the operator's path. The power bit must
// stay 0 throughout.
void TestProgTest::eachLineBoxDrivesOnlyItsLine() {
    QFETCH(QString, box);
    QFETCH(int, bit);
    sim::SimRig rig;
    TProgTest d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCheckBox* b = Box(d, qPrintable(box));
    ClickBox(b);
    QVERIFY(b->isChecked());
    QCOMPARE(int{rig.cable.DataPins()}, bit);
    QCOMPARE(rig.cable.ControlPins() & 0x01, 0);
    ClickBox(b);
    QVERIFY(!b->isChecked());
    QCOMPARE(int{rig.cable.DataPins()}, 0);

    // With the other two lines high, the box still changes its own alone.
    for (auto* other : {Box(d, "T_CS"), Box(d, "T_SCK"), Box(d, "T_SDO")}) {
        if (other != b) ClickBox(other);
    }
    // For SCK: 0x07 & ~0x02 = 0x05, so CS and SDO stay high while SCK alone is toggled.
    const int others = (kCS | kSCK | kSDO) & ~bit;
    QCOMPARE(int{rig.cable.DataPins()}, others);
    ClickBox(b);
    QCOMPARE(int{rig.cable.DataPins()}, others | bit);
}

// setChecked from code must leave the cable's write count unchanged. Only an operator's click
// drives a line.
void TestProgTest::settingAMarkDrivesNothing() {
    sim::SimRig rig;
    TProgTest d;
    const auto writes = rig.cable.Writes();
    for (const char* name : {"T_CS", "T_SCK", "T_SDO", "T_PWR", "T_SDI"}) Box(d, name)->setChecked(true);
    QCOMPARE(rig.cable.Writes(), writes);
}

// Shows that power-on sets CS and SCK high and SDO low, whatever SDO was before, and that the
// marks follow the lines.
void TestProgTest::pwrBoxSwitchesPowerAndShowsTheLines() {
    sim::SimRig rig;
    TProgTest d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    ClickBox(Box(d, "T_SDO"));  // SDO high before power-on
    ClickBox(Box(d, "T_PWR"));
    QVERIFY(rig.cable.ControlPins() & 0x01);
    QCOMPARE(rig.cable.DataPins(), std::uint8_t(kCS | kSCK));
    QVERIFY(Box(d, "T_CS")->isChecked());
    QVERIFY(Box(d, "T_SCK")->isChecked());
    QVERIFY(!Box(d, "T_SDO")->isChecked());

    // Power-off drops every line to 0 and clears all four marks, including PWR.
    ClickBox(Box(d, "T_PWR"));
    QCOMPARE(rig.cable.ControlPins() & 0x01, 0);
    QCOMPARE(rig.cable.DataPins(), std::uint8_t{0});
    for (const char* name : {"T_CS", "T_SCK", "T_SDO", "T_PWR"}) QVERIFY2(!Box(d, name)->isChecked(), name);
}

// The SDI mark mirrors the input level read by the 100 ms timer. Clicking it flips the mark but
// writes nothing to the cable.
void TestProgTest::sdiBoxDrivesNothingAndIsCorrected() {
    sim::SimRig rig;
    TProgTest d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();  // its presence test writes pin 9
    QCheckBox* sdi = Box(d, "T_SDI");
    // Runs one tick of the 100 ms timer at once, so the mark matches GetSDI before it is clicked.
    d.Timer2Timer();
    const bool level = GetSDI();
    QCOMPARE(sdi->isChecked(), level);
    const auto writes = rig.cable.Writes();
    ClickBox(sdi);
    QCOMPARE(sdi->isChecked(), !level);
    QCOMPARE(rig.cable.Writes(), writes);
    // The running timer puts the mark back within one tick.
    QTRY_COMPARE_WITH_TIMEOUT(sdi->isChecked(), level, 300);
    QCOMPARE(rig.cable.Writes(), writes);
}

void TestProgTest::okByEnterAndEsc_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int{Qt::Key_Return};
    QTest::newRow("Esc") << int{Qt::Key_Escape};
}

// Focus is put on a check box, so Enter reaches OK as the default button and Esc closes the
// dialog. Each key must click OK exactly once and hide the dialog.
void TestProgTest::okByEnterAndEsc() {
    QFETCH(int, key);
    sim::SimRig rig;
    TProgTest d;
    QSignalSpy clicked(d.findChild<QPushButton*>(QStringLiteral("BTN_OK")), &QPushButton::clicked);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    Box(d, "T_CS")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!d.isVisible());
}

// Closing with OK switches nothing off: power stays on, and CS and SCK stay high as power-on set
// them.
void TestProgTest::closingWithPwrCheckedLeavesThePowerOn() {
    sim::SimRig rig;
    {
        TProgTest d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ClickBox(Box(d, "T_PWR"));
        d.findChild<QPushButton*>(QStringLiteral("BTN_OK"))->click();
        QVERIFY(!d.isVisible());
    }
    QVERIFY(rig.cable.ControlPins() & 0x01);
    // Masks out pin 9 and the other bits, so only the three line bits are compared.
    QCOMPARE(rig.cable.DataPins() & (kCS | kSCK | kSDO), kCS | kSCK);
}

// Each press of the main button must open a new modal dialog and free it after OK, with no message
// box.
void TestProgTest::mainButtonOpensANewModalDialogEachTime() {
    sim::SimRig rig;
    testing::ScriptedBoxes boxes;
    TMainServices s;
    s.boxes = &boxes;
    TMain main(rig.system, rig.Port(), s);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    std::vector<QPointer<TProgTest>> seen;
    auto closeIt = [&] {
        auto* d = qobject_cast<TProgTest*>(QApplication::activeModalWidget());
        seen.emplace_back(d);
        if (d != nullptr) d->findChild<QPushButton*>(QStringLiteral("BTN_OK"))->click();
    };
    for (int i = 0; i < 2; ++i) {
        // Queued before the click, so it runs inside the dialog's modal loop, finds the active
        // modal widget and presses its OK button.
        QTimer::singleShot(0, closeIt);
        main.findChild<QPushButton*>(QStringLiteral("BTN_TestProg"))->click();
    }
    QCOMPARE(seen.size(), size_t{2});
    // A QPointer becomes null once its object is deleted, so a null pointer here shows that each
    // dialog was freed and not kept for reuse.
    for (const auto& d : seen) QVERIFY(d.isNull());  // freed once closed
    QVERIFY(main.findChildren<TProgTest*>().isEmpty());
    QVERIFY(boxes.shown.empty());
}

// Skipped unless KEMRUP_SCREENSHOT_DIR is set. With the supply off and PWR checked, the picture
// shows a red power label and the marks set by power-on.
void TestProgTest::screenshot() {
    const QString shots = qEnvironmentVariable("KEMRUP_SCREENSHOT_DIR");
    if (shots.isEmpty()) QSKIP("set KEMRUP_SCREENSHOT_DIR to save the dialog's picture");
    sim::SimRig rig;
    rig.cable.SetSupplyPresent(false);
    TProgTest d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.Timer1Timer();
    ClickBox(Box(d, "T_PWR"));
    QVERIFY(d.grab().save(shots + QStringLiteral("/kemrup_progtest.png")));
}

QTEST_MAIN(TestProgTest)
#include "tst_progtest.moc"
