#include <QApplication>
#include <memory>

#include "programmer/app/AppServices.h"
#include "programmer/app/MainForm.h"
#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem.h"

int main(int argc, char* argv[]) {
    kemrup::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kemrup::APPLICATION_TITLE));
    // Destroyed at exit: on Linux that gives the port's claim back.
    const std::unique_ptr<kemrup::PortSystem> system = kemrup::CreatePlatformPortSystem();
    // The program's one port object lives until the process ends and is never destroyed: its
    // Destroy steps would delete a driver service that it registered, and registering the service
    // again at the next start needs administrator rights.
    auto* port = new kemrup::TLPTPort(*system);
    kemrup::TMain main(*system, *port);
    main.show();
    return app.exec();
}
