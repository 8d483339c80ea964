#include "editor/app/SoundPlayer.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

namespace vorlak {

namespace {

constexpr int FEED_INTERVAL_MS = 10;
// Silence handed over behind the sound, so that the sink running dry (the end of a playback)
// comes only after the last sample has gone through the device.
constexpr int TAIL_MS = 100;
constexpr std::int64_t CHUNK_FRAMES = 4096;  // converted per step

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
}

QtSoundPlayer::~QtSoundPlayer() { Release(); }

void QtSoundPlayer::Play(std::span<const std::uint8_t> Wav) {
    Stop();
    const auto sound = ParseWav8Mono(Wav);
    if (!sound || sound->Samples.empty()) return;
    const QAudioDevice device = Device();
    Format = device.isNull() ? std::nullopt : Choose(device, sound->Rate);
    if (!Format) return;  // no output: nothing to hear, as if it played

    Samples = sound->Samples;
    Rate = sound->Rate;
    asIs_ = Format->Kind == TSampleKind::UInt8 && Format->Channels == 1 && Format->Rate == Rate;
    NextFrame = 0;
    TotalFrames = ConvertedFrameCount(static_cast<std::int64_t>(Samples.size()), Rate, Format->Rate) +
                  std::int64_t{Format->Rate} * TAIL_MS / 1000;
    Pending.clear();
    PendingAt = 0;

    Sink = std::make_unique<QAudioSink>(device, ToAudioFormat(*Format));
    const std::uint64_t made = ++sinksMade_;
    // The sink may report from the sound server's thread, so a report can arrive after this sink has
    // been let go, even after the next one has been made.
    connect(Sink.get(), &QAudioSink::stateChanged, this, [this, made](QAudio::State State) {
        if (made != sinksMade_ || !Sink) return;
        // Idle once everything has been handed over means the device has played it all; idle
        // before that is a hiccup of the feed, which the next write ends.
        const bool fedAll = NextFrame >= TotalFrames && PendingAt >= Pending.size();
        if (State == QAudio::StoppedState || (State == QAudio::IdleState && fedAll))
            QTimer::singleShot(0, this, [this, made] {
                if (made == sinksMade_ && Sink) Release();
            });
    });
    Output = Sink->start();
    if (!Output || Sink->error() != QAudio::NoError) {
        Release();
        return;
    }
    // A sound server starts a stream only once its buffer is nearly full: a sound shorter than the
    // buffer gets silence enough behind it to fill it.
    TotalFrames = std::max<std::int64_t>(TotalFrames, Sink->bufferSize() / BytesPerFrame(*Format));
    Feed();
    FeedTimer.start();
}

void QtSoundPlayer::Feed() {
    if (!Sink || !Output) return;
    const int frameBytes = BytesPerFrame(*Format);
    const auto sampleCount = static_cast<std::int64_t>(Samples.size());
    qsizetype room = Sink->bytesFree();
    while (room > 0) {
        const bool direct = asIs_ && PendingAt >= Pending.size() && NextFrame < sampleCount;
        const std::uint8_t* from = nullptr;
        qsizetype want = 0;
        if (direct) {
            from = Samples.data() + NextFrame;
            want = std::min<qsizetype>(room, sampleCount - NextFrame);
        } else {
            if (PendingAt >= Pending.size()) {
                const std::int64_t frames = std::min(CHUNK_FRAMES, TotalFrames - NextFrame);
                if (frames <= 0) break;
                Pending.resize(static_cast<std::size_t>(frames * frameBytes));
                ConvertFrames(Samples, Rate, *Format, NextFrame, Pending);
                NextFrame += frames;
                PendingAt = 0;
            }
            from = Pending.data() + PendingAt;
            want = std::min<qsizetype>(room, static_cast<qsizetype>(Pending.size() - PendingAt));
        }
        const qint64 written = Output->write(reinterpret_cast<const char*>(from), want);
        if (written <= 0) break;
        if (direct)
            NextFrame += written;  // one byte a frame
        else
            PendingAt += static_cast<std::size_t>(written);
        room -= written;
    }
    if (NextFrame >= TotalFrames && PendingAt >= Pending.size()) FeedTimer.stop();
}

void QtSoundPlayer::Stop() { Release(); }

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
    Samples = {};  // the caller may free the image now
    Pending.clear();
    PendingAt = 0;
}

}  // namespace vorlak
