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
        QString Text;
        QString Caption;
        TMsgButtons Buttons;
        TMsgIcon Icon;
    };
    std::deque<TMsgAnswer> Answers;  // used in order; when empty, the box's first button
    std::vector<TShown> Shown;
    std::function<void(const TShown&)> OnShow;  // runs while the box "is open"

    TMsgAnswer Show(QWidget*, const QString& Text, const QString& Caption, TMsgButtons Buttons,
                    TMsgIcon Icon) override {
        Shown.push_back({Text, Caption, Buttons, Icon});
        if (OnShow) OnShow(Shown.back());
        if (!Answers.empty()) {
            auto answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return Buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::Yes;
    }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& s : Shown) texts << s.Text;
        return texts;
    }
};

class ScriptedFileDialogs : public FileDialogProvider {
  public:
    struct TReply {
        bool Accept = false;
        QString FileName;      // returned as the dialog would return it
        int FilterIndex = -1;  // the entry the operator chose; -1 keeps the one shown
    };
    std::deque<TReply> Replies;      // used in order; when empty, the dialog is cancelled
    std::vector<TFileDialog> Shown;  // each dialog as it was shown
    // The files a save dialog with the overwrite prompt asked about (the operator answers Yes),
    // after completing the name as the real dialog does.
    std::vector<QString> OverwriteAsked;

    bool Execute(QWidget*, TFileDialog& Dialog) override {
        Shown.push_back(Dialog);
        if (Replies.empty()) return false;
        TReply reply = Replies.front();
        Replies.pop_front();
        if (!reply.Accept) return false;
        if (Dialog.CompleteName) reply.FileName = Dialog.CompleteName(reply.FileName);
        if (Dialog.Kind == TFileDialog::TKind::Save && Dialog.OverwritePrompt && QFileInfo::exists(reply.FileName))
            OverwriteAsked.push_back(reply.FileName);
        Dialog.FileName = reply.FileName;
        if (reply.FilterIndex >= 0) Dialog.FilterIndex = reply.FilterIndex;
        return true;
    }
    void Accept(const QString& FileName, int FilterIndex = -1) { Replies.push_back({true, FileName, FilterIndex}); }
    void Cancel() { Replies.push_back({}); }
};

class TestClock : public MsClock {
  public:
    std::int64_t Now = 0;
    std::int64_t NowMs() const override { return Now; }
    void Advance(std::int64_t Ms) { Now += Ms; }
};

class RecordingSoundPlayer : public SoundPlayer {
  public:
    std::vector<std::vector<std::uint8_t>> Played;  // every WAV image handed over
    int Stops = 0;
    bool Playing = false;

    void Play(std::span<const std::uint8_t> Wav) override {
        Played.emplace_back(Wav.begin(), Wav.end());
        Playing = true;
    }
    void Stop() override {
        ++Stops;
        Playing = false;
    }
};

// All four scripted services, kept by the test and handed to the window as a TPlatform.
struct TTestPlatform {
    std::shared_ptr<ScriptedMessageBoxes> Boxes = std::make_shared<ScriptedMessageBoxes>();
    std::shared_ptr<ScriptedFileDialogs> Dialogs = std::make_shared<ScriptedFileDialogs>();
    std::shared_ptr<TestClock> Clock = std::make_shared<TestClock>();
    std::shared_ptr<RecordingSoundPlayer> Player = std::make_shared<RecordingSoundPlayer>();

    TPlatform Platform() const { return {Boxes, Dialogs, Clock, Player}; }
};

}  // namespace vorlak
