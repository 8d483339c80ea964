// The sound output without a sound server, and (with VORLAK_SOUND_CHECK=1 and a server running)
// a real playback to record from the server's monitor and compare with the samples:
//   VORLAK_SOUND_CHECK=1 VORLAK_SOUND_DUMP=/tmp/sent.raw editor_app_tst_soundplayer realPlayback:"as is"
#include <QMediaDevices>
#include <QtTest>
#include <fstream>

#include "editor/app/SoundPlayer.h"
#include "editor/core/WAVFiles.h"

using namespace vorlak;

namespace {

// A tone that rises in pitch, so that a recording can be lined up with it.
std::vector<std::uint8_t> Sweep(int N) {
    std::vector<std::uint8_t> s(static_cast<std::size_t>(N));
    double phase = 0;
    for (int k = 0; k < N; ++k) {
        phase += 0.02 + 0.5 * k / N;
        s[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(128 + 100 * std::sin(phase));
    }
    return s;
}

bool SoundCheckWanted() { return qEnvironmentVariableIntValue("VORLAK_SOUND_CHECK") == 1; }

}  // namespace

class TestSoundPlayer : public QObject {
    Q_OBJECT

  private slots:
    void noDeviceBehavesAsIfItPlayed() {
        QtSoundPlayer player([] { return QAudioDevice(); });
        player.Play(BuildWavImage(Sweep(1000), 11025));
        QVERIFY(!player.HoldsStream());
        QVERIFY(!player.OutputFormat());
        player.Stop();
        player.Play(BuildWavImage(Sweep(10), 22050));
        QVERIFY(!player.HoldsStream());
    }

    void refusesWhatIsNoSound_data() {
        QTest::addColumn<QByteArray>("wav");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no samples") << QByteArray(reinterpret_cast<const char*>(BuildWavImage({}, 11025).data()), 44);
        auto stereo = BuildWavImage(Sweep(100), 11025);
        stereo[22] = 2;
        QTest::newRow("stereo") << QByteArray(reinterpret_cast<const char*>(stereo.data()), qsizetype(stereo.size()));
    }
    void refusesWhatIsNoSound() {
        QFETCH(QByteArray, wav);
        QtSoundPlayer player;  // the real default output, if any: nothing may reach it
        player.Play(std::vector<std::uint8_t>(wav.begin(), wav.end()));
        QVERIFY(!player.HoldsStream());
        QVERIFY(!player.OutputFormat());
    }

    void chosenFormatIsOneTheDeviceTakes() {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) QSKIP("no audio output device");
        for (std::uint32_t rate : {11025u, 22050u}) {
            const auto format = ChooseOutputFormat(device, rate);
            QVERIFY(format);
            QVERIFY(device.isFormatSupported(ToAudioFormat(*format)));
        }
    }

    // Plays 1.5 s of the sweep at 11025 Hz and waits for the player to finish, then once more,
    // stopped at once; as the device takes it and converted to 16-bit stereo at 48 kHz. Audible,
    // so only on request.
    void realPlayback_data() {
        QTest::addColumn<bool>("convert");
        QTest::newRow("as is") << false;
        QTest::newRow("converted") << true;
    }
    void realPlayback() {
        QFETCH(bool, convert);
        if (!SoundCheckWanted()) QSKIP("set VORLAK_SOUND_CHECK=1 to play through the sound server");
        if (QMediaDevices::defaultAudioOutput().isNull()) QSKIP("no audio output device");
        const auto samples = Sweep(16538);
        if (const QString dump = qEnvironmentVariable("VORLAK_SOUND_DUMP"); !dump.isEmpty())
            std::ofstream(dump.toStdString(), std::ios::binary)
                .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
        QtSoundPlayer::TChooser choose;
        if (convert)
            choose = [](const QAudioDevice& Device, std::uint32_t) -> std::optional<TOutputFormat> {
                const TOutputFormat format{TSampleKind::Int16, 2, 48000};
                if (!Device.isFormatSupported(ToAudioFormat(format))) return std::nullopt;
                return format;
            };
        QtSoundPlayer player({}, choose);
        const auto wav = BuildWavImage(samples, 11025);
        player.Play(std::vector(wav));
        QVERIFY(player.HoldsStream());
        QVERIFY(player.OutputFormat());
        QTRY_VERIFY_WITH_TIMEOUT(!player.HoldsStream(), 5000);
        QTest::qWait(500);
        player.Play(std::vector(wav));
        QTest::qWait(200);
        player.Stop();
        QVERIFY(!player.HoldsStream());
        QTest::qWait(500);
    }
};

QTEST_MAIN(TestSoundPlayer)
#include "tst_soundplayer.moc"
