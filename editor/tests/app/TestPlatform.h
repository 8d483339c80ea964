#pragma once
// Scripted platform services for tests: the operator's answers and file choices are queued
// before a command runs, and what the window showed is recorded.

#include <QFileInfo>
#include <deque>
#include <functional>
#include <vector>

#include "editor/app/Platform.h"

namespace vorlak {

class ScriptedMessageBoxes : public MessageBoxProvider {
  public:
    struct TShown {
        QString text;
        QString caption;
        TMsgButtons buttons;
        TMsgIcon icon;
    };
    std::deque<TMsgAnswer> answers;  // used in order; when empty, the box's first button
    std::vector<TShown> shown;
    std::function<void(const TShown&)> onShow;  // runs while the box "is open"

    TMsgAnswer Show(QWidget*, const QString& Text, const QString& Caption, TMsgButtons Buttons,
                    TMsgIcon Icon) override {
        shown.push_back({Text, Caption, Buttons, Icon});
        if (onShow) onShow(shown.back());
        if (!answers.empty()) {
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return Buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::Yes;
    }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& s : shown) texts << s.text;
        return texts;
    }
};

class ScriptedFileDialogs : public FileDialogProvider {
  public:
    struct TReply {
        bool accept = false;
        QString fileName;      // returned as the dialog would return it
        int filterIndex = -1;  // the entry the operator chose; -1 keeps the one shown
    };
    std::deque<TReply> replies;      // used in order; when empty, the dialog is cancelled
    std::vector<TFileDialog> shown;  // each dialog as it was shown
    // The files a save dialog with the overwrite prompt asked about (the operator answers Yes),
    // after completing the name as the real dialog does.
    std::vector<QString> overwriteAsked;

    bool Execute(QWidget*, TFileDialog& Dialog) override {
        shown.push_back(Dialog);
        if (replies.empty()) return false;
        TReply reply = replies.front();
        replies.pop_front();
        if (!reply.accept) return false;
        if (Dialog.completeName) reply.fileName = Dialog.completeName(reply.fileName);
        if (Dialog.kind == TFileDialog::TKind::Save && Dialog.overwritePrompt && QFileInfo::exists(reply.fileName))
            overwriteAsked.push_back(reply.fileName);
        Dialog.fileName = reply.fileName;
        if (reply.filterIndex >= 0) Dialog.filterIndex = reply.filterIndex;
        return true;
    }
    void Accept(const QString& FileName, int FilterIndex = -1) { replies.push_back({true, FileName, FilterIndex}); }
    void Cancel() { replies.push_back({}); }
};

class TestClock : public MsClock {
  public:
    std::int64_t now = 0;
    std::int64_t NowMs() const override { return now; }
    void Advance(std::int64_t Ms) { now += Ms; }
};

// Its sound plays until Stop or the next Play: a sound that plays out is one that nothing stopped.
class RecordingSoundPlayer : public SoundPlayer {
  public:
    std::vector<std::vector<std::uint8_t>> played;  // a copy of every WAV image handed over
    std::vector<std::uint8_t> held;                 // the image of the sound that plays, as handed over
    int stops = 0;
    bool playing = false;

    void Play(std::vector<std::uint8_t>&& Wav) override {
        played.push_back(Wav);
        held = std::move(Wav);
        playing = true;
    }
    void Stop() override {
        ++stops;
        playing = false;
        std::vector<std::uint8_t>().swap(held);
    }
};

// All four scripted services, kept by the test and handed to the window as a TPlatform.
struct TTestPlatform {
    std::shared_ptr<ScriptedMessageBoxes> boxes = std::make_shared<ScriptedMessageBoxes>();
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<RecordingSoundPlayer> player = std::make_shared<RecordingSoundPlayer>();

    TPlatform Platform() const { return {boxes, dialogs, clock, player}; }
};

}  // namespace vorlak
