#pragma once
// The cable test dialog: shows the cable's presence, its power supply and
// the chip's data output, and lets the operator switch CS, SCK, SDO and the
// chip's power by hand.
#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace kemrup {

class TProgTest : public QDialog {
    Q_OBJECT
  public:
    // Runs FormCreate (the chip's power off, all data lines at 0). The timers
    // run from here on.
    explicit TProgTest(QWidget* Parent = nullptr);

  public slots:
    void Timer1Timer();
    void Timer2Timer();
    void BTN_OKClick();
    void T_PWRClick();
    void T_CSClick();
    void T_SCKClick();
    void T_SDOClick();

  protected:
    void keyPressEvent(QKeyEvent* Event) override;

  private:
    void FormCreate();

    QCheckBox* T_CS;
    QCheckBox* T_SCK;
    QCheckBox* T_SDO;
    QCheckBox* T_SDI;
    QCheckBox* T_PWR;
    QTimer* Timer1;
    QLabel* ProgConnect;
    QLabel* ProgPower;
    QFrame* Bevel1;
    QFrame* Bevel2;
    QPushButton* BTN_OK;
    QTimer* Timer2;
};

}  // namespace kemrup
