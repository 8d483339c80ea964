#include <QApplication>

#include "MainForm.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlak"));
    vorlak::TMain main;
    main.show();
    return app.exec();
}
