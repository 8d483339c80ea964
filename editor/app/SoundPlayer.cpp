#include "editor/app/SoundPlayer.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

#include "editor/core/WAVFiles.h"

namespace vorlak {

namespace {

constexpr int FEED_INTERVAL_MS = 10;
// Silence handed over behind the sound, so that the sink running dry (the end of a playback)
// comes only after the last sample has gone through the device.
constexpr int TAIL_MS = 100;
constexpr std::uint32_t WARM_UP_RATE = 11025;
constexpr std::size_t WARM_UP_SAMPLES = 110;  // 10 ms
constexpr std::int64_t CHUNK_FRAMES = 4096;   // converted per step

std::optional<TSampleKind> KindOf(QAudioFormat::SampleFormat Format) {
    switch (Format) {
        case QAudioFormat::UInt8:
            return TSampleKind::UInt8;
        case QAudioFormat::Int16:
            return TSampleKind::Int16;
        case QAudioFormat::Int32:
            return TSampleKind::Int32;
        case QAudioFormat::Float:
            return TSampleKind::Float;
        default:
            return std::nullopt;
    }
}

QAudioFormat::SampleFormat QtFormatOf(TSampleKind Kind) {
    switch (Kind) {
        case TSampleKind::UInt8:
            return QAudioFormat::UInt8;
        case TSampleKind::Int16:
            return QAudioFormat::Int16;
        case TSampleKind::Int32:
            return QAudioFormat::Int32;
        case TSampleKind::Float:
            return QAudioFormat::Float;
    }
    return QAudioFormat::Unknown;
}

}  // namespace

QAudioFormat ToAudioFormat(const TOutputFormat& Format) {
    QAudioFormat f;
    f.setSampleFormat(QtFormatOf(Format.Kind));
    f.setChannelCount(Format.Channels);
    f.setSampleRate(static_cast<int>(Format.Rate));
    return f;
}

std::optional<TOutputFormat> ChooseOutputFormat(const QAudioDevice& Device, std::uint32_t Rate) {
    if (Device.isNull() || Rate == 0) return std::nullopt;
    std::vector<TOutputFormat> candidates{{TSampleKind::UInt8, 1, Rate}};
    const QAudioFormat preferred = Device.preferredFormat();
    if (auto kind = KindOf(preferred.sampleFormat());
        kind && preferred.channelCount() > 0 && preferred.sampleRate() > 0)
        candidates.push_back({*kind, preferred.channelCount(), static_cast<std::uint32_t>(preferred.sampleRate())});
    for (std::uint32_t rate : {Rate, 44100u, 48000u})
        for (int channels : {1, 2})
            for (TSampleKind kind : {TSampleKind::Int16, TSampleKind::Float, TSampleKind::Int32})
                candidates.push_back({kind, channels, rate});
    for (const auto& c : candidates)
        if (Device.isFormatSupported(ToAudioFormat(c))) return c;
    return std::nullopt;
}

QtSoundPlayer::QtSoundPlayer(std::function<QAudioDevice()> Device, TChooser Choose)
    : Device(std::move(Device)), Choose(std::move(Choose)) {
    if (!this->Device) this->Device = [] { return QMediaDevices::defaultAudioOutput(); };
    if (!this->Choose) this->Choose = ChooseOutputFormat;
    FeedTimer.setInterval(FEED_INTERVAL_MS);
    connect(&FeedTimer, &QTimer::timeout, this, [this] { Feed(); });
    // The first stream of a program starts late on a sound server, so the time the window allows
    // for the first fragment would cut its end: a moment of silence sets the output up beforehand.
    QTimer::singleShot(0, this, [this] {
        if (!Played) Play(BuildWavImage(std::vector<std::uint8_t>(WARM_UP_SAMPLES, 0x80), WARM_UP_RATE));
    });
}

QtSoundPlayer::~QtSoundPlayer() { Release(); }

void QtSoundPlayer::Play(std::span<const std::uint8_t> Wav) {
    Stop();
    Played = true;
    const auto sound = ParseWav8Mono(Wav);
    if (!sound || sound->Samples.empty()) return;
    const QAudioDevice device = Device();
    Format = device.isNull() ? std::nullopt : Choose(device, sound->Rate);
    if (!Format) return;  // no output: nothing to hear, as if it played

    Samples.assign(sound->Samples.begin(), sound->Samples.end());
    Rate = sound->Rate;
    NextFrame = 0;
    TotalFrames = ConvertedFrameCount(static_cast<std::int64_t>(Samples.size()), Rate, Format->Rate) +
                  std::int64_t{Format->Rate} * TAIL_MS / 1000;
    Pending.clear();
    PendingAt = 0;

    Sink = std::make_unique<QAudioSink>(device, ToAudioFormat(*Format));
    connect(Sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State State) {
        // Idle once everything has been handed over means the device has played it all; idle
        // before that is a hiccup of the feed, which the next write ends.
        const bool fedAll = NextFrame >= TotalFrames && PendingAt >= Pending.size();
        if (State == QAudio::StoppedState || (State == QAudio::IdleState && fedAll))
            QTimer::singleShot(0, this, [this, sink = Sink.get()] {
                if (Sink.get() == sink) Release();
            });
    });
    Output = Sink->start();
    if (!Output || Sink->error() != QAudio::NoError) {
        Release();
        return;
    }
    Feed();
    FeedTimer.start();
}

void QtSoundPlayer::Feed() {
    if (!Sink || !Output) return;
    const int frameBytes = BytesPerFrame(*Format);
    qsizetype room = Sink->bytesFree();
    while (room > 0) {
        if (PendingAt >= Pending.size()) {
            const std::int64_t frames = std::min(CHUNK_FRAMES, TotalFrames - NextFrame);
            if (frames <= 0) break;
            Pending.resize(static_cast<std::size_t>(frames * frameBytes));
            ConvertFrames(Samples, Rate, *Format, NextFrame, Pending);
            NextFrame += frames;
            PendingAt = 0;
        }
        const qsizetype want = std::min<qsizetype>(room, static_cast<qsizetype>(Pending.size() - PendingAt));
        const qint64 written = Output->write(reinterpret_cast<const char*>(Pending.data() + PendingAt), want);
        if (written <= 0) break;
        PendingAt += static_cast<std::size_t>(written);
        room -= written;
    }
    if (NextFrame >= TotalFrames && PendingAt >= Pending.size()) FeedTimer.stop();
}

void QtSoundPlayer::Stop() { Release(); }

bool QtSoundPlayer::IsPlaying() const { return Sink != nullptr; }

void QtSoundPlayer::Release() {
    FeedTimer.stop();
    if (Sink) {
        // Take the sink out first: stopping it reports a state change that must find no sink.
        std::unique_ptr<QAudioSink> sink = std::move(Sink);
        sink->disconnect(this);
        sink->reset();
        sink->stop();
    }
    Output = nullptr;
    Samples.clear();
    Samples.shrink_to_fit();
    Pending.clear();
    PendingAt = 0;
}

}  // namespace vorlak
