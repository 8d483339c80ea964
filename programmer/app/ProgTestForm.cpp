/*
 * Builds the fixed-size cable test dialog and its hand-placed widgets, then runs FormCreate to
 * switch the chip's power off before starting two timers. Timer1 refreshes the connection and
 * power labels each second, in green or red. Timer2 copies the SDI line into its box every 100 ms.
 * Clicking the CS, SCK or SDO box drives that line. Clicking PWR switches the power and then reads
 * the three output lines back into their boxes. Esc ends the dialog the way OK does.
 */
#include "programmer/app/ProgTestForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "programmer/app/Widgets.h"
#include "programmer/core/TxRxSPI.h"

namespace kemrup {

namespace {

// The good and bad colours that ShowState gives a label's text.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

QFrame* MakeBevel(QWidget* Parent, const char* Name, const QRect& Geometry) {
    auto* f = new QFrame(Parent);
    f->setObjectName(QLatin1String(Name));
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    f->setGeometry(Geometry);
    return f;
}

// A label keeps this waiting text until Timer1's first tick, one second after the dialog opens.
QLabel* MakeLabel(QWidget* Parent, const char* Name, int Left, int Top) {
    auto* l = new QLabel(QStringLiteral("Ожидание..."), Parent);
    l->setObjectName(QLatin1String(Name));
    l->move(Left, Top);
    l->adjustSize();
    return l;
}

QCheckBox* MakeBox(QWidget* Parent, const char* Name, const QRect& Geometry) {
    // Name + 2 skips the first two characters, so "T_CS" gets the caption "CS"; every name passed
    // here must have at least two characters.
    auto* b = new QCheckBox(QLatin1String(Name + 2), Parent);  // the caption is the line's name
    b->setObjectName(QLatin1String(Name));
    b->setGeometry(Geometry);
    return b;
}

// The palette is copied, changed and set back, because a label's palette cannot be edited in
// place; adjustSize follows because the good and bad texts differ in length.
void ShowState(QLabel* Label, bool Good, const QString& GoodText, const QString& BadText) {
    Label->setText(Good ? GoodText : BadText);
    QPalette p = Label->palette();
    p.setColor(QPalette::WindowText, Good ? kGreen : kRed);
    Label->setPalette(p);
    Label->adjustSize();
}

}  // namespace

TProgTest::TProgTest(QWidget* Parent) : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("ProgTest"));
    setWindowTitle(QStringLiteral("Тест программатора"));
    // The size fits the fixed geometries below; the OK button ends at 225 of the 232 pixels.
    setFixedSize(201, 232);
    setFont(FormFont());

    Bevel1 = MakeBevel(this, "Bevel1", {8, 8, 185, 65});
    ProgConnect = MakeLabel(this, "ProgConnect", 24, 20);
    ProgPower = MakeLabel(this, "ProgPower", 24, 48);
    Bevel2 = MakeBevel(this, "Bevel2", {8, 80, 185, 113});
    T_CS = MakeBox(this, "T_CS", {24, 92, 41, 17});
    T_SCK = MakeBox(this, "T_SCK", {24, 116, 41, 17});
    T_SDO = MakeBox(this, "T_SDO", {24, 140, 41, 17});
    T_PWR = MakeBox(this, "T_PWR", {24, 164, 49, 17});
    T_SDI = MakeBox(this, "T_SDI", {128, 128, 41, 17});

    BTN_OK = new QPushButton(QStringLiteral("&OK"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_OK->setGeometry(63, 200, 75, 25);
    BTN_OK->setDefault(true);

    setTabOrder(T_CS, T_SCK);
    setTabOrder(T_SCK, T_SDO);
    setTabOrder(T_SDO, T_PWR);
    setTabOrder(T_PWR, T_SDI);
    setTabOrder(T_SDI, BTN_OK);
    T_CS->setFocus();

    // Bound to the operator's click only, so the program's own setting of a
    // mark drives nothing.
    connect(T_CS, &QCheckBox::clicked, this, &TProgTest::T_CSClick);
    connect(T_SCK, &QCheckBox::clicked, this, &TProgTest::T_SCKClick);
    connect(T_SDO, &QCheckBox::clicked, this, &TProgTest::T_SDOClick);
    connect(T_PWR, &QCheckBox::clicked, this, &TProgTest::T_PWRClick);
    connect(BTN_OK, &QPushButton::clicked, this, &TProgTest::BTN_OKClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TProgTest::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &TProgTest::Timer2Timer);

    // The power goes off before the timers start, so the first readings are taken with the chip
    // unpowered.
    FormCreate();
    Timer1->start();
    Timer2->start();
}

void TProgTest::FormCreate() { PowerOff(); }

void TProgTest::Timer1Timer() {
    ShowState(ProgConnect, ProgrammerConnected(), QStringLiteral("Программатор подключен"),
              QStringLiteral("Программатор не подключен"));
    ShowState(ProgPower, PowerPresent(), QStringLiteral("Питание в норме"), QStringLiteral("Питания нет"));
}

// setChecked emits no clicked signal, and T_SDI has no click slot, so an operator's click on this
// box is overwritten within 100 ms.
void TProgTest::Timer2Timer() { T_SDI->setChecked(GetSDI()); }

void TProgTest::BTN_OKClick() { accept(); }

// Switching the power can change the levels of the other lines, so their boxes are reread here
// rather than left as last clicked.
void TProgTest::T_PWRClick() {
    if (T_PWR->isChecked()) {
        PowerOn();
    } else {
        PowerOff();
    }
    // The boxes show the levels that switching the power gave their lines.
    T_CS->setChecked(CSLevel());
    T_SCK->setChecked(SCKLevel());
    T_SDO->setChecked(SDOLevel());
}

// A checked box sets the line high; SetCS(true) is the call that raises CS.
void TProgTest::T_CSClick() { SetCS(T_CS->isChecked()); }

void TProgTest::T_SCKClick() { SetSCK(T_SCK->isChecked()); }

void TProgTest::T_SDOClick() { SetSDO(T_SDO->isChecked()); }

// Without this, QDialog's own Esc would reject the dialog; pressing OK makes Esc end it as
// Accepted. Esc with Shift or another modifier still goes to QDialog.
void TProgTest::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        BTN_OK->click();  // Esc presses OK
        return;
    }
    QDialog::keyPressEvent(Event);
}

}  // namespace kemrup
