#pragma once
// The platform services the editor's windows call, each behind a small interface so that tests
// can put scripted versions in their place (see editor/tests/app/TestPlatform.h):
// - MessageBoxProvider: a modal message box (text, caption, buttons, icon -> answer);
// - FileDialogProvider: the open and save dialogs, each dialog's settings and memory in a
//   TFileDialog owned by its window;
// - MsClock: a monotonic millisecond clock, 64 bits (it does not wrap);
// - SoundPlayer: plays an in-memory WAV image asynchronously to its end, or stops it.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace vorlak {

enum class TMsgButtons { Ok, YesNo, YesNoCancel };
enum class TMsgIcon { Error, Warning, Question, Information };
enum class TMsgAnswer { Ok, Yes, No, Cancel };

class MessageBoxProvider {
  public:
    virtual ~MessageBoxProvider() = default;
    // Shows a modal box; its first button is the default. Escape and the close button answer
    // Cancel in a Yes/No/Cancel box and Ok in an Ok box.
    virtual TMsgAnswer Show(QWidget* Parent, const QString& Text, const QString& Caption, TMsgButtons Buttons,
                            TMsgIcon Icon) = 0;
};

// One open or save dialog of a window: its settings and what it keeps between its uses.
struct TFileDialog {
    enum class TKind { Open, Save };
    TKind kind = TKind::Open;
    QString title;                 // the window title; empty: the toolkit's own
    QString filter;                // Qt form: "Файлы проекта (*.bin);;Все файлы (*)"
    int filterIndex = 0;           // the entry selected when shown; the entry chosen once confirmed
    QString fileName;              // the name proposed when shown; the chosen name once confirmed
    QString defaultSuffix;         // the save dialog adds it to a name typed without an extension
    bool overwritePrompt = false;  // the save dialog asks before an existing file is chosen
    QString directory;             // the folder shown; the chosen file's folder once confirmed
    // When set, the save dialog completes the chosen name with it before it asks about replacing
    // an existing file, so that the question is about the file that will be written.
    std::function<QString(const QString&)> completeName;
};

class FileDialogProvider {
  public:
    virtual ~FileDialogProvider() = default;
    // Shows Dialog modally. True when the operator confirmed a name: then FileName holds the full
    // name (completed by CompleteName), FilterIndex the filter entry chosen and Directory its folder. False when
    // cancelled; Dialog is then unchanged. An open dialog also accepts the name of a file that does not exist.
    virtual bool Execute(QWidget* Parent, TFileDialog& Dialog) = 0;
};

class MsClock {
  public:
    virtual ~MsClock() = default;
    virtual std::int64_t NowMs() const = 0;  // milliseconds, monotonic, from an arbitrary start
};

class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Starts playing the WAV image Wav (RIFF, PCM) and returns at once. A sound that still plays
    // is stopped first. The player takes the image over and keeps it while it reads it: the sound
    // plays to its last sample unless Stop or the next Play cuts it, and the player closes its
    // stream and frees the image once the sound has been played.
    virtual void Play(std::vector<std::uint8_t>&& Wav) = 0;
    // Stops the sound at once if it still plays and frees its image; nothing happens otherwise.
    virtual void Stop() = 0;
};

// The services a window uses; shared so that a test can keep its scripted ones to look at.
struct TPlatform {
    std::shared_ptr<MessageBoxProvider> boxes;
    std::shared_ptr<FileDialogProvider> dialogs;
    std::shared_ptr<MsClock> clock;
    std::shared_ptr<SoundPlayer> player;

    // The real services: QMessageBox, QFileDialog, the steady clock and the sound output.
    static TPlatform Real();
};

// The real services one by one.
std::shared_ptr<MessageBoxProvider> CreateQtMessageBoxes();
std::shared_ptr<FileDialogProvider> CreateQtFileDialogs();
std::shared_ptr<MsClock> CreateSteadyClock();
std::shared_ptr<SoundPlayer> CreateSoundPlayer();

}  // namespace vorlak
