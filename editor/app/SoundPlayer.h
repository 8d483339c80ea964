#pragma once
// The editor's sound output: plays the samples of an in-memory WAV image (mono, unsigned 8-bit)
// on the default audio output through a QAudioSink in push mode, fed from a timer with as much as
// the sink takes, straight from the image it was given. When the device refuses 8-bit mono at the
// sound's rate, the samples go out converted to a format it accepts, a few thousand frames at a
// time. A stream is open on the output only while a sound plays: Play opens it, and it is closed
// once the last sample has gone through the device, at Stop, or at the next Play. The default
// output's sound server is connected to when the player is made, so that the first Play starts as
// promptly as any later one. Without an output device, or when the device fails, nothing is heard
// and nothing is reported.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "editor/app/Platform.h"
#include "editor/core/SoundConvert.h"

class QAudioSink;
class QIODevice;

namespace vorlak {

// The format the samples of a sound at Rate go out in on Device: 8-bit mono at Rate when the
// device takes it, otherwise its preferred format, otherwise the first of a few common ones it
// supports. Nothing for a null device or when none fits.
std::optional<TOutputFormat> ChooseOutputFormat(const QAudioDevice& Device, std::uint32_t Rate);
QAudioFormat ToAudioFormat(const TOutputFormat& Format);

class QtSoundPlayer : public QObject, public SoundPlayer {
  public:
    using TChooser = std::function<std::optional<TOutputFormat>(const QAudioDevice&, std::uint32_t Rate)>;
    // Device is asked for the output at each Play (by default the system's default output, whose
    // sound server is then connected to at once), Choose for the format the samples go out in (by
    // default ChooseOutputFormat).
    explicit QtSoundPlayer(std::function<QAudioDevice()> Device = {}, TChooser Choose = {});
    ~QtSoundPlayer() override;

    void Play(std::vector<std::uint8_t>&& Wav) override;
    void Stop() override;

    // A stream is open on the output device (from Play until the sound has ended or is stopped).
    bool HoldsStream() const { return sink_ != nullptr; }
    // The format of the sound that plays (or played last); nothing when none reached a device.
    std::optional<TOutputFormat> OutputFormat() const { return format_; }

  private:
    void Feed();
    void Release();

    std::function<QAudioDevice()> device_;
    TChooser choose_;
    std::vector<std::uint8_t> wav_;          // the WAV image of the sound that plays
    std::span<const std::uint8_t> samples_;  // inside wav_; empty once released
    std::uint32_t rate_ = 0;
    bool asIs_ = false;  // the samples go out unconverted, straight from the image
    std::optional<TOutputFormat> format_;
    std::int64_t nextFrame_ = 0;
    std::int64_t totalFrames_ = 0;
    std::vector<std::uint8_t> pending_;  // converted bytes the sink has not taken yet
    std::size_t pendingAt_ = 0;
    std::uint64_t sinksMade_ = 0;  // tells a late report of a sink already let go from the current one
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* output_ = nullptr;  // owned by Sink
    QTimer feedTimer_;
};

}  // namespace vorlak
