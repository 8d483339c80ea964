/*
 * Supplies the Qt versions of the window's services: a modal message box, the open and save file
 * dialogs, the save-name completion and the process setup. Save dialogs go through
 * CompletingSaveDialog, a non-native QFileDialog whose accept step rewrites the typed name with
 * CompleteSaveName before the base accept runs its checks. StandardMessageBoxes and
 * StandardFileDialogs each hand out one function-local instance, built on first call and shared
 * after that.
 */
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
    void Show(QWidget* Parent, const QString& Text, const QString& Caption, MsgIcon Icon) override {
        QString shown = Text;
        // Each "\r\n" pair in the callers' texts becomes a single "\n", so the box gets one line
        // break per pair.
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Error maps to the Critical icon; any other value maps to Information.
        QMessageBox box(Icon == MsgIcon::Error ? QMessageBox::Critical : QMessageBox::Information, Caption, shown,
                        QMessageBox::Ok, Parent);
        box.exec();
    }
};

// Qt's own save dialog, which completes the accepted name before its accept step asks about an
// existing file of that name.
class CompletingSaveDialog : public QFileDialog {
  public:
    CompletingSaveDialog(QWidget* Parent, const QString& Dir, const QString& Filter, const QString& DefaultExt)
        : QFileDialog(Parent), defaultExt_(DefaultExt) {
        // The accept override and the lookups of "fileNameEdit" and "listView" only work with Qt's
        // own widget dialog, so the native one is turned off.
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilter(Filter);
        if (!Dir.isEmpty()) setDirectory(Dir);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Completion happens only when exactly one entry is chosen, it is not a directory, and the
        // name box was found; otherwise the base accept handles the choice unchanged.
        if (nameEdit != nullptr && files.size() == 1 && !QFileInfo(files.front()).isDir()) {
            const QString completed = CompleteSaveName(files.front(), defaultExt_);
            if (completed != files.front()) {
                // A file picked in the list is what the dialog takes before the name box: unpick
                // it, so that the name box with the completed name is what the dialog takes.
                if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView")); list != nullptr) {
                    list->clearSelection();
                }
                // The name box takes a path relative to the shown directory: with directory
                // /home/u and completed /home/u/dump.bin it is set to "dump.bin".
                nameEdit->setText(QDir(directory().absolutePath()).relativeFilePath(completed));
            }
        }
        // The base accept then reads the name box again, so any question about an existing file is
        // asked about the completed name.
        QFileDialog::accept();
    }

  private:
    QString defaultExt_;
};

class QtFileDialogs : public FileDialogs {
  public:
    QString GetOpenFileName(QWidget* Parent, const QString& Dir, const QString& Filter) override {
        return QFileDialog::getOpenFileName(Parent, QString(), Dir, Filter);
    }
    QString GetSaveFileName(QWidget* Parent, const QString& Dir, const QString& Filter,
                            const QString& DefaultExt) override {
        CompletingSaveDialog dialog(Parent, Dir, Filter, DefaultExt);
        // A cancel or an empty selection returns an empty string, which callers read as cancelled.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
};

}  // namespace

void PrepareProcess() {
#ifdef SIGXFSZ
    // With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG instead of ending
    // the process; the guard skips this on platforms that lack the signal.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

QString CompleteSaveName(const QString& Name, const QString& DefaultExt) {
    if (Name.isEmpty() || DefaultExt.isEmpty()) return Name;
    const QString file = QFileInfo(Name).fileName();
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A dot counts only between the first and last characters: "dump" gives dot -1 and becomes
    // "dump.bin", ".hidden" (dot 0) becomes ".hidden.bin", "dump." (dot at size-1) becomes
    // "dump..bin", and "dump.img" is kept.
    if (dot > 0 && dot < file.size() - 1) return Name;
    return Name + QLatin1Char('.') + DefaultExt;
}

MessageBoxes& StandardMessageBoxes() {
    // A function-local static is built on first use, its construction is thread-safe, and it lives
    // until the process exits.
    static QtMessageBoxes boxes;
    return boxes;
}

FileDialogs& StandardFileDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

}  // namespace kemrup
