// The sound output against a real sound server: a private PulseAudio server with a null sink that
// takes 8-bit mono at 11025 Hz, so the samples reach its monitor unchanged. The test starts the
// server in a folder of its own and ends it; it checks which streams the editor holds on the
// server (`pactl list short sink-inputs`) and what a recording of the monitor (`parec`) holds.
// Skipped where the server's programs are missing.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "editor/app/MainForm.h"
#include "editor/app/SoundPlayer.h"
#include "editor/core/FlashImage.h"
#include "editor/core/WAVFiles.h"

using namespace vorlak;

// Bytes asked of operator new on the thread that counts (the test's own, where the player runs).
namespace {
thread_local bool countNew = false;
thread_local std::size_t newBytes = 0;
}  // namespace

void* operator new(std::size_t Size) {
    if (countNew) newBytes += Size;
    if (void* p = std::malloc(Size ? Size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRate = 11025;
// The server itself drops the first few milliseconds of a new stream (`pacat` of the same bytes
// loses up to 10 ms); anything more is the player's.
constexpr int kMaxLostAtStart = kRate / 50;  // 20 ms
constexpr int kWaitMs = 10'000;              // bound of every wait for the server

// A tone that rises in pitch, different from Seed to Seed, so that a recording can be lined up
// with it and one sound told from another.
Bytes Sweep(int N, double Seed = 0) {
    Bytes s(static_cast<std::size_t>(N));
    double phase = Seed;
    for (int k = 0; k < N; ++k) {
        phase += 0.02 + Seed / 10 + 0.5 * k / N;
        s[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(128 + 100 * std::sin(phase));
    }
    return s;
}

// How Sound shows in Recording: where it starts, how many of its first samples are missing, and
// whether everything from there to its last sample is there unchanged.
struct TFound {
    bool located = false;
    int lostAtStart = 0;
    bool restWhole = false;
};
TFound Find(const Bytes& Sound, const QByteArray& Recording) {
    const auto* rec = reinterpret_cast<const std::uint8_t*>(Recording.constData());
    const auto recEnd = rec + Recording.size();
    const std::size_t probeSize = std::min<std::size_t>(64, Sound.size());
    const std::size_t probe = Sound.size() - probeSize;  // the end: the start may be lost
    const auto at = std::search(rec, recEnd, Sound.begin() + probe, Sound.begin() + probe + probeSize);
    if (at == recEnd) return {};
    const std::ptrdiff_t start = (at - rec) - static_cast<std::ptrdiff_t>(probe);
    auto heard = [&](std::size_t K) {
        const std::ptrdiff_t i = start + static_cast<std::ptrdiff_t>(K);
        return i >= 0 && i < Recording.size() && rec[i] == Sound[K];
    };
    TFound found{true, 0, true};
    while (found.lostAtStart < int(Sound.size()) && !heard(std::size_t(found.lostAtStart))) ++found.lostAtStart;
    for (std::size_t k = std::size_t(found.lostAtStart); k < Sound.size(); ++k)
        if (!heard(k)) found.restWhole = false;
    return found;
}

int SourceOutputs();

// A fragment a little longer than half a second, as the window would play it.
constexpr int kShortFragment = 7001;

// Puts Sound into Slot as a PCM 11025 Hz fragment behind the previous one.
void PutSound(TFlashImage& Image, int Slot, const Bytes& Sound) {
    const int page = NewFragmentStartPage(Image);
    WriteMsgEntry(Image, Slot, TMsgEntry::Make(page, mfPCM11025, static_cast<std::uint32_t>(Sound.size())));
    std::copy(Sound.begin(), Sound.end(), &Image[std::int64_t{page} * PAGE_SIZE]);
}

// Records the null sink's monitor from Start to Stop.
class TRecorder {
  public:
    explicit TRecorder(const QString& File) : file_(File) {}
    bool Start() {
        parec_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        parec_.setStandardOutputFile(file_);
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--latency-msec=10"), QStringLiteral("-d"), QStringLiteral("rig.monitor"),
                      QStringLiteral("--format=u8"), QStringLiteral("--rate=%1").arg(kRate),
                      QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        if (!parec_.waitForStarted(kWaitMs)) return false;
        // Recording once the server lists the record stream.
        return QTest::qWaitFor([] { return SourceOutputs() == 1; }, kWaitMs);
    }
    // Waits until Bytes have been recorded.
    bool WaitForBytes(qint64 Count) const {
        return QTest::qWaitFor([&] { return QFileInfo(file_).size() >= Count; }, kWaitMs);
    }
    QByteArray Stop() {
        parec_.terminate();
        parec_.waitForFinished(kWaitMs);
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

  private:
    QString file_;
    QProcess parec_;
};

bool Run(const QString& Program, const QStringList& Args, QByteArray* Out = nullptr) {
    QProcess p;
    p.start(Program, Args);
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (Out) *Out = p.readAllStandardOutput();
    return true;
}

// The playback streams on the server; -1 when pactl fails.
int SinkInputs() {
    QByteArray out;
    if (!Run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
             &out))
        return -1;
    return int(out.count('\n'));
}

// This process is a client of the server.
bool IsClient() {
    QByteArray out;
    if (!Run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("clients")}, &out)) return false;
    return out.contains(QByteArray("application.process.id = \"") +
                        QByteArray::number(QCoreApplication::applicationPid()) + '"');
}

int SourceOutputs() {
    QByteArray out;
    if (!Run(QStringLiteral("pactl"),
             {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &out))
        return -1;
    return int(out.count('\n'));
}

}  // namespace

class TstSoundServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess server_;

  private slots:
    void initTestCase() {
        for (const char* tool : {"pulseaudio", "pactl", "parec"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("the PulseAudio server and its tools are not installed");
        QVERIFY(dir_.isValid());
        const QString socket = dir_.filePath(QStringLiteral("native"));
        // The server keeps its state and cookie in the test's folder; every client, this process
        // included (the sound output reads PULSE_SERVER when it first connects), talks to it alone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
             QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=error"), QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket), QStringLiteral("-L"),
             QStringLiteral("module-null-sink sink_name=rig rate=%1 format=u8 channels=1").arg(kRate)});
        QVERIFY(server_.waitForStarted(kWaitMs));
        qputenv("PULSE_SERVER", QByteArray("unix:") + socket.toLocal8Bit());
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("pactl"), {QStringLiteral("info")}), kWaitMs);
    }
    void cleanupTestCase() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(kWaitMs)) server_.kill();
        server_.waitForFinished(kWaitMs);
    }

    // First, so that the window's start-up is the process's first contact with the server. The
    // window connects to the server as it starts but holds no stream while idle. Each Play, the
    // session's first as every later one, is heard whole although the window goes idle at its end
    // tick, and its stream goes once the sound has played.
    void windowPlaysEveryFragmentWhole() {
        TRecorder recorder(dir_.filePath(QStringLiteral("rec.raw")));
        QVERIFY(recorder.Start());
        TMain window;  // the real sound output, the real clock
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(IsClient(), kWaitMs);
        QCOMPARE(SinkInputs(), 0);

        const Bytes sounds[] = {Sweep(kShortFragment, 4), Sweep(kShortFragment, 5), Sweep(kShortFragment, 6)};
        MakeEmptyImage(*window.FlashImage);
        for (int slot = 0; slot < 3; ++slot) PutSound(*window.FlashImage, slot, sounds[slot]);
        window.UpdateMessList();
        for (int row = 1; row <= 3; ++row) {
            window.Mess->SetGridRow(row);
            QTest::mouseClick(window.BB_Play, Qt::LeftButton);
            QVERIFY(!window.Stopped);
            QCOMPARE(SinkInputs(), 1);
            // The end tick: the window is idle again, whatever of the sound is still to come.
            QTRY_VERIFY_WITH_TIMEOUT(window.Stopped, kWaitMs);
            QCOMPARE(window.BB_Play->icon().cacheKey(), window.PlayGlyph.cacheKey());
            QVERIFY(!window.Timer->isActive());
            QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
        }
        const QByteArray recording = recorder.Stop();
        QStringList wrong;  // every Play that lost more than the server's own share
        for (int k = 0; k < 3; ++k) {
            const TFound found = Find(sounds[k], recording);
            if (!found.located)
                wrong << QStringLiteral("Play %1: its end not heard").arg(k + 1);
            else if (found.lostAtStart > kMaxLostAtStart || !found.restWhole)
                wrong << QStringLiteral("Play %1: %2 samples lost at the start, the rest %3")
                             .arg(k + 1)
                             .arg(found.lostAtStart)
                             .arg(found.restWhole ? "whole" : "not whole");
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // A click while a fragment plays cuts its sound at once, stream and all.
    void windowClickCutsTheSound() {
        TMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Bytes sound = Sweep(5 * kRate, 7);
        MakeEmptyImage(*window.FlashImage);
        PutSound(*window.FlashImage, 0, sound);
        window.UpdateMessList();
        TRecorder recorder(dir_.filePath(QStringLiteral("rec.raw")));
        QVERIFY(recorder.Start());
        QTest::mouseClick(window.BB_Play, Qt::LeftButton);
        QVERIFY(recorder.WaitForBytes(kRate / 4));  // a quarter of a second heard
        QTest::mouseClick(window.BB_Play, Qt::LeftButton);
        QVERIFY(window.Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
        const QByteArray recording = recorder.Stop();
        const Bytes firstSecond(sound.begin(), sound.begin() + kRate);
        const Bytes lastSecond(sound.end() - kRate, sound.end());
        QVERIFY(recording.size() < 2 * kRate);
        QVERIFY(!Find(lastSecond, recording).located);
        QVERIFY(Find(Bytes(firstSecond.begin(), firstSecond.begin() + kRate / 8), recording).located);
    }

    // Played to its end without Stop, the player lets go of the stream by itself; a sound shorter
    // than the server's start threshold plays too. The image is the player's: the caller keeps none.
    void streamEndsWithTheSound_data() {
        QTest::addColumn<int>("samples");
        QTest::newRow("3000 samples") << 3000;
        QTest::newRow("250 samples") << 250;
    }
    void streamEndsWithTheSound() {
        QFETCH(int, samples);
        QtSoundPlayer player;
        QTest::qWait(100);
        QVERIFY(!player.HoldsStream());
        QCOMPARE(SinkInputs(), 0);
        const Bytes sound = Sweep(samples, 1);
        TRecorder recorder(dir_.filePath(QStringLiteral("rec.raw")));
        QVERIFY(recorder.Start());
        QTest::qWait(200);
        player.Play(BuildWavImage(sound, kRate));
        QVERIFY(player.HoldsStream());
        QCOMPARE(SinkInputs(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!player.HoldsStream(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
        const TFound found = Find(sound, recorder.Stop());
        QVERIFY(found.located);
        QVERIFY(found.lostAtStart <= kMaxLostAtStart);
        QVERIFY(found.restWhole);
    }

    void stopEndsTheStream() {
        QtSoundPlayer player;
        player.Play(BuildWavImage(Sweep(5 * kRate), kRate));
        QCOMPARE(SinkInputs(), 1);
        QTest::qWait(100);
        player.Stop();
        QVERIFY(!player.HoldsStream());
        QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
        player.Stop();  // nothing plays: nothing happens
        QCOMPARE(SinkInputs(), 0);
    }

    // A second Play while the first sound plays replaces its stream: the first is cut at once, and
    // the second plays whole.
    void secondPlayReplacesTheFirst() {
        QtSoundPlayer player;
        const Bytes first = Sweep(5 * kRate, 3);
        const Bytes second = Sweep(4000, 2);
        TRecorder recorder(dir_.filePath(QStringLiteral("rec.raw")));
        QVERIFY(recorder.Start());
        QTest::qWait(200);
        player.Play(BuildWavImage(first, kRate));
        QTest::qWait(150);
        player.Play(BuildWavImage(second, kRate));
        QCOMPARE(SinkInputs(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!player.HoldsStream(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
        const QByteArray recording = recorder.Stop();
        const TFound found = Find(second, recording);
        QVERIFY(found.located);
        QVERIFY(found.restWhole);  // the server drops more of a stream's start when it replaces another
        QVERIFY(!Find(Bytes(first.end() - kRate, first.end()), recording).located);
    }

    // The player takes the image over and reads the samples where it holds them: what Play
    // allocates does not grow with the sound's length.
    void playCopiesNoSamples() {
        QtSoundPlayer player;
        auto allocatedByPlay = [&](int N) {
            Bytes wav = BuildWavImage(Bytes(std::size_t(N), 0x80), kRate);
            newBytes = 0;
            countNew = true;
            player.Play(std::move(wav));
            countNew = false;
            const bool held = player.HoldsStream();
            player.Stop();
            return held ? std::int64_t(newBytes) : -1;
        };
        allocatedByPlay(1000);  // whatever the first stream sets up once
        const std::int64_t shortSound = allocatedByPlay(1000);
        const std::int64_t longSound = allocatedByPlay(20 * kRate);
        QVERIFY(shortSound >= 0 && longSound >= 0);
        QVERIFY2(longSound - shortSound < 19 * kRate / 2,
                 qPrintable(QStringLiteral("%1 against %2 bytes").arg(longSound).arg(shortSound)));
        QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(), 0, kWaitMs);
    }
};

QTEST_MAIN(TstSoundServer)
#include "tst_soundserver.moc"
