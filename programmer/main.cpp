#include <QApplication>
#include <memory>

#include "programmer/app/MainForm.h"
#include "programmer/core/PortSystem.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kemrup::kApplicationTitle));
    const std::unique_ptr<kemrup::PortSystem> system = kemrup::CreatePlatformPortSystem();
    kemrup::TMain main(*system);
    main.show();
    return app.exec();
}
