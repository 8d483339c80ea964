#include "programmer/app/AppServices.h"

#include <QFileDialog>
#include <QMessageBox>
#include <csignal>

namespace kemrup {

namespace {

class QtMessageBoxes : public MessageBoxes {
  public:
    void Show(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon) override {
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QMessageBox box(icon == MsgIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption, shown,
                        QMessageBox::Ok, parent);
        box.exec();
    }
};

class QtFileDialogs : public FileDialogs {
  public:
    QString GetOpenFileName(QWidget* parent, const QString& dir, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, QString(), dir, filter);
    }
    QString GetSaveFileName(QWidget* parent, const QString& dir, const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, QString(), dir, filter);
    }
};

}  // namespace

void PrepareProcess() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

MessageBoxes& StandardMessageBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

FileDialogs& StandardFileDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

}  // namespace kemrup
