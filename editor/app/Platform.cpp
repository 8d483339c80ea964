#include "editor/app/Platform.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>

#include "editor/app/SoundPlayer.h"

namespace vorlak {

namespace {

class QtMessageBoxes : public MessageBoxProvider {
  public:
    TMsgAnswer Show(QWidget* Parent, const QString& Text, const QString& Caption, TMsgButtons Buttons,
                    TMsgIcon Icon) override {
        QMessageBox box(Parent);
        box.setWindowTitle(Caption);
        box.setText(Text);
        switch (Icon) {
            case TMsgIcon::Error:
                box.setIcon(QMessageBox::Critical);
                break;
            case TMsgIcon::Warning:
                box.setIcon(QMessageBox::Warning);
                break;
            case TMsgIcon::Question:
                box.setIcon(QMessageBox::Question);
                break;
            case TMsgIcon::Information:
                box.setIcon(QMessageBox::Information);
                break;
        }
        switch (Buttons) {
            case TMsgButtons::Ok:
                box.setStandardButtons(QMessageBox::Ok);
                box.setDefaultButton(QMessageBox::Ok);
                box.setEscapeButton(QMessageBox::Ok);
                break;
            case TMsgButtons::YesNo:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                box.setDefaultButton(QMessageBox::Yes);
                break;
            case TMsgButtons::YesNoCancel:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                box.setDefaultButton(QMessageBox::Yes);
                box.setEscapeButton(QMessageBox::Cancel);
                break;
        }
        box.exec();
        switch (box.standardButton(box.clickedButton())) {
            case QMessageBox::Yes:
                return TMsgAnswer::Yes;
            case QMessageBox::No:
                return TMsgAnswer::No;
            case QMessageBox::Ok:
                return TMsgAnswer::Ok;
            default:
                return Buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::Cancel;
        }
    }
};

// Qt's file dialog, completing the chosen name before its own accept step asks about an
// existing file. A save takes the name its box shows as one name, '"' included, where Qt's own
// steps would read quotes around several names (and take the first of them).
class CompletingFileDialog : public QFileDialog {
  public:
    CompletingFileDialog(QWidget* Parent, std::function<QString(const QString&)> Complete)
        : QFileDialog(Parent), complete_(std::move(Complete)) {}

    // The file chosen once the dialog has been accepted; empty when none.
    QString ChosenFile() const { return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_; }

    void accept() override {
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (edit && acceptMode() == AcceptSave && edit->text().contains(u'"')) {
            AcceptNameAsShown(*edit);
            return;
        }
        const QStringList files = selectedFiles();
        if (complete_ && edit && list && files.size() == 1 && !QFileInfo(files[0]).isDir()) {
            const QString done = complete_(files[0]);
            if (done != files[0]) {
                // The name box then holds the completed name, which the dialog's own steps take.
                list->selectionModel()->clearSelection();
                edit->setText(QDir(directory().absolutePath()).relativeFilePath(done));
            }
        }
        QFileDialog::accept();
    }

  private:
    // The steps Qt takes for one name, taken for the box's whole text: a name is in the folder
    // shown unless absolute, "~" stands for the home folder, a folder's name enters it, a name
    // without a dot receives the default suffix, and an existing file is replaced only after the
    // same question Qt asks.
    void AcceptNameAsShown(QLineEdit& Edit) {
        QString text = Edit.text();
        const QDir folder(directory().absolutePath());
        if ((text == u'~' || text.startsWith(QStringLiteral("~/"))) && !QFileInfo::exists(folder.filePath(text)))
            text = QDir::homePath() + text.mid(1);
        QString name = folder.absoluteFilePath(text);
        if (QFileInfo(name).isDir()) {
            setDirectory(name);
            Edit.clear();
            return;
        }
        if (!defaultSuffix().isEmpty() && !QFileInfo(name).fileName().contains(u'.')) name += u'.' + defaultSuffix();
        if (complete_) name = complete_(name);
        if (!testOption(DontConfirmOverwrite) && QFileInfo::exists(name) &&
            QMessageBox::warning(
                this, windowTitle(),
                QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(name).fileName()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        chosen_ = name;
        QDialog::accept();
    }

    std::function<QString(const QString&)> complete_;
    QString chosen_;  // set by AcceptNameAsShown
};

class QtFileDialogs : public FileDialogProvider {
  public:
    bool Execute(QWidget* Parent, TFileDialog& Dialog) override {
        // Qt's own dialog on every desktop, so that the default suffix and the overwrite question
        // apply to the name as completed.
        CompletingFileDialog dlg(Parent, Dialog.completeName);
        if (!Dialog.title.isEmpty()) dlg.setWindowTitle(Dialog.title);
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        const bool save = Dialog.kind == TFileDialog::TKind::Save;
        dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !(save && Dialog.overwritePrompt));
        const QStringList filters = Dialog.filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
        dlg.setNameFilters(filters);
        if (Dialog.filterIndex >= 0 && Dialog.filterIndex < filters.size())
            dlg.selectNameFilter(filters[Dialog.filterIndex]);
        dlg.setDefaultSuffix(Dialog.defaultSuffix);
        if (!Dialog.directory.isEmpty()) dlg.setDirectory(Dialog.directory);
        if (!Dialog.fileName.isEmpty()) dlg.selectFile(Dialog.fileName);
        if (dlg.exec() != QDialog::Accepted) return false;
        const QString chosen = dlg.ChosenFile();
        if (chosen.isEmpty()) return false;
        Dialog.fileName = chosen;
        if (Dialog.completeName) Dialog.fileName = Dialog.completeName(Dialog.fileName);
        if (int index = filters.indexOf(dlg.selectedNameFilter()); index >= 0) Dialog.filterIndex = index;
        Dialog.directory = QFileInfo(Dialog.fileName).absolutePath();
        return true;
    }
};

class SteadyClock : public MsClock {
  public:
    std::int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<MessageBoxProvider> CreateQtMessageBoxes() { return std::make_shared<QtMessageBoxes>(); }
std::shared_ptr<FileDialogProvider> CreateQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }
std::shared_ptr<MsClock> CreateSteadyClock() { return std::make_shared<SteadyClock>(); }
std::shared_ptr<SoundPlayer> CreateSoundPlayer() { return std::make_shared<QtSoundPlayer>(); }

TPlatform TPlatform::Real() {
    return {CreateQtMessageBoxes(), CreateQtFileDialogs(), CreateSteadyClock(), CreateSoundPlayer()};
}

}  // namespace vorlak
