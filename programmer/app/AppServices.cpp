#include "programmer/app/AppServices.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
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

// Qt's own save dialog, which completes the accepted name before its accept step asks about an
// existing file of that name.
class CompletingSaveDialog : public QFileDialog {
  public:
    CompletingSaveDialog(QWidget* parent, const QString& dir, const QString& filter, const QString& defaultExt)
        : QFileDialog(parent), defaultExt_(defaultExt) {
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilter(filter);
        if (!dir.isEmpty()) setDirectory(dir);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit != nullptr && files.size() == 1 && !QFileInfo(files.front()).isDir()) {
            const QString completed = CompleteSaveName(files.front(), defaultExt_);
            if (completed != files.front()) {
                // A file picked in the list is what the dialog takes before the name box: unpick
                // it, so that the name box with the completed name is what the dialog takes.
                if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")); list != nullptr) {
                    list->clearSelection();
                }
                nameEdit->setText(QDir(directory().absolutePath()).relativeFilePath(completed));
            }
        }
        QFileDialog::accept();
    }

  private:
    QString defaultExt_;
};

class QtFileDialogs : public FileDialogs {
  public:
    QString GetOpenFileName(QWidget* parent, const QString& dir, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, QString(), dir, filter);
    }
    QString GetSaveFileName(QWidget* parent, const QString& dir, const QString& filter,
                            const QString& defaultExt) override {
        CompletingSaveDialog dialog(parent, dir, filter, defaultExt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

void PrepareProcess() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

QString CompleteSaveName(const QString& name, const QString& defaultExt) {
    if (name.isEmpty() || defaultExt.isEmpty()) return name;
    const QString file = QFileInfo(name).fileName();
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < file.size() - 1) return name;
    return name + QLatin1Char('.') + defaultExt;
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
