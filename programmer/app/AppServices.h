#pragma once
// The platform services that the windows call and that tests put their own
// in place of: the message box, the open and save dialogs, and the request to
// end the application.
#include <QString>
#include <functional>

class QWidget;

namespace kemrup {

enum class MsgIcon { Error, Information };

// A modal message box with an OK button only.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void Show(QWidget* Parent, const QString& Text, const QString& Caption, MsgIcon Icon) = 0;
};

// The name a save dialog with a default extension settles on: name with the extension added when
// its file name has none of its own. Only the part after the last separator counts, so a dot in a
// folder's name is no extension; a leading dot (a hidden file's) starts no extension either, nor does
// a dot at the end ("dump." becomes "dump..bin", as the editor's export treats it). An extension of any case is kept as
// typed
// ("dump.BIN", "dump.img"). An empty name or an empty default extension is returned unchanged.
QString CompleteSaveName(const QString& Name, const QString& DefaultExt);

// The file-name edits' dialogs. An empty result means the dialog was cancelled.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    virtual QString GetOpenFileName(QWidget* Parent, const QString& Dir, const QString& Filter) = 0;
    // Completes the chosen name with CompleteSaveName before it asks whether an existing file is
    // to be replaced, so that the question is about the file a later Read empties.
    virtual QString GetSaveFileName(QWidget* Parent, const QString& Dir, const QString& Filter,
                                    const QString& DefaultExt) = 0;
};

// The real ones, on QMessageBox and QFileDialog.
MessageBoxes& StandardMessageBoxes();
FileDialogs& StandardFileDialogs();

// The program's process-wide settings, made once at start before any window:
// a write past the file-size limit (ulimit -f) fails as a write (EFBIG) and is
// reported as such, instead of ending the program with SIGXFSZ.
void PrepareProcess();

// What TMain uses; a null member takes the standard service.
struct TMainServices {
    MessageBoxes* boxes = nullptr;
    FileDialogs* dialogs = nullptr;
    // Asks the application to end (posted, taken by the message loop).
    std::function<void()> terminate;
    // Runs on a job's worker once the main thread has handled the end report,
    // right before the worker clears StopFlag and returns. Tests hold the
    // worker there; the program leaves it empty.
    std::function<void()> afterEndReport;
};

}  // namespace kemrup
