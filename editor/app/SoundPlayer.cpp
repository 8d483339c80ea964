#include "editor/app/SoundPlayer.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

namespace vorlak {

namespace {

constexpr int kFeedIntervalMs = 10;
// Silence handed over behind the sound, so that the sink running dry (the end of a playback)
// comes only after the last sample has gone through the device.
constexpr int kTailMs = 100;
constexpr std::int64_t kChunkFrames = 4096;  // converted per step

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
    f.setSampleFormat(QtFormatOf(Format.kind));
    f.setChannelCount(Format.channels);
    f.setSampleRate(static_cast<int>(Format.rate));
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
    : device_(std::move(Device)), choose_(std::move(Choose)) {
    if (!this->device_) {
        this->device_ = [] { return QMediaDevices::defaultAudioOutput(); };
        // Asking for the default output connects the sound backend to its server now and keeps the
        // connection for the program's life; a stream is opened only by Play.
        this->device_();
    }
    if (!this->choose_) this->choose_ = ChooseOutputFormat;
    feedTimer_.setInterval(kFeedIntervalMs);
    connect(&feedTimer_, &QTimer::timeout, this, [this] { Feed(); });
}

QtSoundPlayer::~QtSoundPlayer() { Release(); }

void QtSoundPlayer::Play(std::vector<std::uint8_t>&& Wav) {
    Stop();
    wav_ = std::move(Wav);
    const auto sound = ParseWav8Mono(wav_);
    if (!sound || sound->samples.empty()) {
        Release();
        return;
    }
    const QAudioDevice device = device_();
    format_ = device.isNull() ? std::nullopt : choose_(device, sound->rate);
    if (!format_) {  // no output: nothing to hear, as if it played
        Release();
        return;
    }

    samples_ = sound->samples;
    rate_ = sound->rate;
    asIs_ = format_->kind == TSampleKind::UInt8 && format_->channels == 1 && format_->rate == rate_;
    nextFrame_ = 0;
    totalFrames_ = ConvertedFrameCount(static_cast<std::int64_t>(samples_.size()), rate_, format_->rate) +
                   std::int64_t{format_->rate} * kTailMs / 1000;
    pending_.clear();
    pendingAt_ = 0;

    sink_ = std::make_unique<QAudioSink>(device, ToAudioFormat(*format_));
    const std::uint64_t made = ++sinksMade_;
    // The sink may report from the sound server's thread, so a report can arrive after this sink has
    // been let go, even after the next one has been made.
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this, made](QAudio::State State) {
        if (made != sinksMade_ || !sink_) return;
        // Idle once everything has been handed over means the device has played it all; idle
        // before that is a hiccup of the feed, which the next write ends.
        const bool fedAll = nextFrame_ >= totalFrames_ && pendingAt_ >= pending_.size();
        if (State == QAudio::StoppedState || (State == QAudio::IdleState && fedAll))
            QTimer::singleShot(0, this, [this, made] {
                if (made == sinksMade_ && sink_) Release();
            });
    });
    output_ = sink_->start();
    if (!output_ || sink_->error() != QAudio::NoError) {
        Release();
        return;
    }
    // A sound server starts a stream only once its buffer is nearly full: a sound shorter than the
    // buffer gets silence enough behind it to fill it.
    totalFrames_ = std::max<std::int64_t>(totalFrames_, sink_->bufferSize() / BytesPerFrame(*format_));
    Feed();
    feedTimer_.start();
}

void QtSoundPlayer::Feed() {
    if (!sink_ || !output_) return;
    const int frameBytes = BytesPerFrame(*format_);
    const auto sampleCount = static_cast<std::int64_t>(samples_.size());
    qsizetype room = sink_->bytesFree();
    while (room > 0) {
        const bool direct = asIs_ && pendingAt_ >= pending_.size() && nextFrame_ < sampleCount;
        const std::uint8_t* from = nullptr;
        qsizetype want = 0;
        if (direct) {
            from = samples_.data() + nextFrame_;
            want = std::min<qsizetype>(room, sampleCount - nextFrame_);
        } else {
            if (pendingAt_ >= pending_.size()) {
                const std::int64_t frames = std::min(kChunkFrames, totalFrames_ - nextFrame_);
                if (frames <= 0) break;
                pending_.resize(static_cast<std::size_t>(frames * frameBytes));
                ConvertFrames(samples_, rate_, *format_, nextFrame_, pending_);
                nextFrame_ += frames;
                pendingAt_ = 0;
            }
            from = pending_.data() + pendingAt_;
            want = std::min<qsizetype>(room, static_cast<qsizetype>(pending_.size() - pendingAt_));
        }
        const qint64 written = output_->write(reinterpret_cast<const char*>(from), want);
        if (written <= 0) break;
        if (direct)
            nextFrame_ += written;  // one byte a frame
        else
            pendingAt_ += static_cast<std::size_t>(written);
        room -= written;
    }
    if (nextFrame_ >= totalFrames_ && pendingAt_ >= pending_.size()) feedTimer_.stop();
}

void QtSoundPlayer::Stop() { Release(); }

void QtSoundPlayer::Release() {
    feedTimer_.stop();
    if (sink_) {
        // Take the sink out first: stopping it reports a state change that must find no sink.
        std::unique_ptr<QAudioSink> sink = std::move(sink_);
        sink->disconnect(this);
        sink->reset();
        sink->stop();
    }
    output_ = nullptr;
    samples_ = {};
    std::vector<std::uint8_t>().swap(wav_);
    pending_.clear();
    pendingAt_ = 0;
}

}  // namespace vorlak
