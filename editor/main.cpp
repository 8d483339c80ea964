/*
 * Starts the Qt application, installs Qt's own translations for the system locale when they are
 * found, shows the main window and runs the event loop until it quits.
 */
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "editor/app/MainForm.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(vorlak::APP_TITLE);
    // Qt's own texts (standard buttons, file dialogs) in the system's language.
    QTranslator qtTranslator;
    // When no matching translation file loads, nothing is installed and Qt's built-in texts
    // remain. The translator lives until main returns, which covers the whole event loop.
    if (qtTranslator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    vorlak::TMain main;
    main.show();
    return app.exec();
}
