#include "MainForm.h"

namespace vorlak {

TMain::TMain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Vorlak"));
}

}  // namespace vorlak
