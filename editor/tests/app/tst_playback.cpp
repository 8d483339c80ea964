// Playing a fragment from the main window: the WAV image handed to the sound player, the end of
// the playback by the timer against the clock, stopping by a click, and what a list rebuild and
// closing the window do to a playback. The sound player and the clock are the test's.

#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "editor/app/MainForm.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Fragments.h"
#include "editor/core/WAVFiles.h"
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"

using namespace vorlak;
using vorlak::testing::PutFragment;

namespace {

using Wav = std::vector<std::uint8_t>;

// The WAV image of the fragment of Row as the core builds it from the image as it is now.
Wav ExpectedWav(const TFlashImage& Image, int Row) {
    auto buf = std::make_unique<TDecodeBuf>();
    const auto samples = FragmentSamples(Image, static_cast<std::uint8_t>(Row), *buf);
    return BuildWavImage(samples, PlaybackRate(GetMsgFormat(Image, static_cast<std::uint8_t>(Row))));
}

}  // namespace

class TstPlayback : public QObject {
    Q_OBJECT

  private:
    TTestPlatform P;
    std::unique_ptr<TMain> W;

    void Load(const std::function<void(TFlashImage&)>& Fill) {
        MakeEmptyImage(*W->FlashImage);
        Fill(*W->FlashImage);
        W->UpdateMessList();
    }
    bool ShowsPlayGlyph() const { return W->BB_Play->icon().cacheKey() == W->PlayGlyph.cacheKey(); }
    bool ShowsStopGlyph() const { return W->BB_Play->icon().cacheKey() == W->StopGlyph.cacheKey(); }
    void Click() { QTest::mouseClick(W->BB_Play, Qt::LeftButton); }
    // The idle state: nothing plays, no stream, no timer, the play glyph.
    void VerifyIdle() {
        QVERIFY(W->Stopped);
        QVERIFY(W->WaveStream.empty());
        QVERIFY(!W->Timer->isActive());
        QVERIFY(ShowsPlayGlyph());
    }

  private slots:
    void init() {
        P = TTestPlatform();
        P.Clock->Now = 50'000;
        W = std::make_unique<TMain>(P.Platform());
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    }
    void cleanup() { W.reset(); }

    void emptyListClickDoesNothing() {
        Click();
        QVERIFY(P.Player->Played.empty());
        QCOMPARE(P.Player->Stops, 0);
        VerifyIdle();
    }

    void clickPlaysAndTimerStopsAtEndTick_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("page");  // 0: behind the previous fragment
        QTest::addColumn<int>("wavSize");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("PCM 11025") << int(mfPCM11025) << 1000 << 0 << 1044 << 11025 << qint64(93);
        QTest::newRow("ADPCM") << int(mfADPCM11025) << 1000 << 0 << 2044 << 11025 << qint64(184);
        QTest::newRow("PCM 22050") << int(mfPCM22050) << 1000 << 0 << 1044 << 22050 << qint64(46);
        QTest::newRow("code 3 as 8-bit 11025") << 3 << 1000 << 0 << 1044 << 11025 << qint64(93);
        // (n + 32) * 1000 exceeds 32 bits.
        QTest::newRow("whole data area ADPCM")
            << int(mfADPCM11025) << DATA_SIZE << 0 << 44 + 2 * DATA_SIZE << 11025 << qint64(391'848);
        // A file made elsewhere: only the bytes up to the image's end play.
        QTest::newRow("running past the image") << int(mfPCM11025) << 10'000 << 4090 << 44 + 6 * PAGE_SIZE << 11025
                                                << qint64((6 * PAGE_SIZE + 32) * 1000 / 11025);
    }
    void clickPlaysAndTimerStopsAtEndTick() {
        QFETCH(int, format);
        QFETCH(int, length);
        QFETCH(int, page);
        QFETCH(int, wavSize);
        QFETCH(int, rate);
        QFETCH(qint64, durationMs);
        // A start tick far beyond 32 bits: the end tick must not wrap.
        P.Clock->Now = (std::int64_t{1} << 32) - 10;
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(length), "one", page);
        });
        const Wav expected = ExpectedWav(*W->FlashImage, 1);

        Click();
        QCOMPARE(P.Player->Played.size(), std::size_t(1));
        const Wav& played = P.Player->Played[0];
        QCOMPARE(int(played.size()), wavSize);
        QVERIFY(played == expected);
        QCOMPARE(played[24] | (played[25] << 8) | (played[26] << 16), rate);
        QVERIFY(W->WaveStream == played);
        QVERIFY(!W->Stopped);
        QVERIFY(W->Timer->isActive());
        QCOMPARE(W->Timer->interval(), 100);
        QVERIFY(ShowsStopGlyph());
        QCOMPARE(W->PlayEndTick, P.Clock->Now + durationMs);

        P.Clock->Advance(durationMs - 1);
        W->TimerTimer();
        QVERIFY(!W->Stopped);
        QCOMPARE(P.Player->Stops, 0);

        P.Clock->Advance(1);
        W->TimerTimer();
        QCOMPARE(P.Player->Stops, 1);
        QVERIFY(!P.Player->Playing);
        VerifyIdle();
        QCOMPARE(P.Player->Played.size(), std::size_t(1));
    }

    void secondClickStopsEvenWithAnotherRowSelected() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfADPCM11025, 3000, "first");
            PutFragment(I, 1, mfPCM11025, 2000, "second");
        });
        W->SetMessRow(1);
        Click();
        W->SetMessRow(2);
        P.Clock->Advance(10);
        Click();
        QCOMPARE(P.Player->Stops, 1);
        QCOMPARE(P.Player->Played.size(), std::size_t(1));
        VerifyIdle();

        // The next click plays the row selected now; then the first again gives the same samples.
        Click();
        QCOMPARE(P.Player->Played.size(), std::size_t(2));
        QVERIFY(P.Player->Played[1] == ExpectedWav(*W->FlashImage, 2));
        Click();
        W->SetMessRow(1);
        Click();
        QCOMPARE(P.Player->Played.size(), std::size_t(3));
        QVERIFY(P.Player->Played[2] == P.Player->Played[0]);
    }

    // New and deleting another fragment both rebuild the list.
    void rebuildDuringPlaybackPutsPlayGlyphBack_data() {
        QTest::addColumn<bool>("viaNew");
        QTest::newRow("New") << true;
        QTest::newRow("deleting another fragment") << false;
    }
    void rebuildDuringPlaybackPutsPlayGlyphBack() {
        QFETCH(bool, viaNew);
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 5000, "first");
            PutFragment(I, 1, mfPCM22050, 900, "second");
        });
        W->SetMessRow(1);
        Click();
        const std::int64_t endTick = W->PlayEndTick;
        if (viaNew) {
            W->TB_New->click();
        } else {
            W->SetMessRow(2);
            P.Boxes->Answers = {TMsgAnswer::Yes};
            W->BTN_Del->click();
        }
        QVERIFY(ShowsPlayGlyph());
        QVERIFY(!W->Stopped);
        QVERIFY(W->Timer->isActive());
        QVERIFY(!W->WaveStream.empty());
        QCOMPARE(P.Player->Stops, 0);
        QVERIFY(P.Player->Playing);
        QCOMPARE(W->PlayEndTick, endTick);

        // The next click stops (the glyph stays), the one after plays the row now selected.
        Click();
        QCOMPARE(P.Player->Stops, 1);
        VerifyIdle();
        Click();
        if (viaNew) {
            QCOMPARE(P.Player->Played.size(), std::size_t(1));  // the empty list plays nothing
            VerifyIdle();
        } else {
            QCOMPARE(P.Player->Played.size(), std::size_t(2));
            QVERIFY(P.Player->Played[1] == ExpectedWav(*W->FlashImage, 1));
            QVERIFY(ShowsStopGlyph());
        }
    }

    void timerStopsAPlaybackWhileTheListChanged() {
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 1000, "one"); });
        Click();
        W->TB_New->click();
        P.Clock->Advance(93);
        W->TimerTimer();
        QCOMPARE(P.Player->Stops, 1);
        VerifyIdle();
    }

    void closingWhilePlayingStopsTheSound() {
        Load([](TFlashImage& I) { PutFragment(I, 0, mfADPCM11025, 1000, "one"); });
        Click();
        QVERIFY(P.Player->Playing);
        W->close();
        QVERIFY(!W->isVisible());
        QCOMPARE(P.Player->Stops, 1);
        QVERIFY(!P.Player->Playing);
        QVERIFY(W->Stopped);
        QVERIFY(W->WaveStream.empty());
        QVERIFY(!W->Timer->isActive());
    }

    // The player reads WaveStream where it lies and may outlive the window: a window destroyed
    // while it plays stops the sound before WaveStream goes.
    void destroyingThePlayingWindowStopsTheSound() {
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 1000, "one"); });
        Click();
        QVERIFY(P.Player->Playing);
        W.reset();
        QCOMPARE(P.Player->Stops, 1);
        QVERIFY(!P.Player->Playing);
    }
};

QTEST_MAIN(TstPlayback)
#include "tst_playback.moc"
