// Playing a fragment from the main window: the WAV image handed to the sound player, the end of
// the playback by the timer against the clock (the window goes idle, the sound plays out), stopping
// by a click, and what a list rebuild and closing the window do to a playback. The sound player and
// the clock are the test's.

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
    TTestPlatform p_;
    std::unique_ptr<TMain> w_;

    void Load(const std::function<void(TFlashImage&)>& Fill) {
        MakeEmptyImage(*w_->FlashImage);
        Fill(*w_->FlashImage);
        w_->UpdateMessList();
    }
    bool ShowsPlayGlyph() const { return w_->BB_Play->icon().cacheKey() == w_->PlayGlyph.cacheKey(); }
    bool ShowsStopGlyph() const { return w_->BB_Play->icon().cacheKey() == w_->StopGlyph.cacheKey(); }
    void Click() { QTest::mouseClick(w_->BB_Play, Qt::LeftButton); }
    // The window's idle state: no timer, the play glyph.
    void VerifyIdle() {
        QVERIFY(w_->Stopped);
        QVERIFY(!w_->Timer->isActive());
        QVERIFY(ShowsPlayGlyph());
    }
    // The sound was cut: the player plays nothing and has let go of the image.
    void VerifyCut() {
        QVERIFY(!p_.player->playing);
        QVERIFY(p_.player->held.empty());
    }
    // Plays the fragment of the selected row and lets the timer reach its end tick.
    void PlayToEndTick() {
        Click();
        QVERIFY(!w_->Stopped);
        p_.clock->now = w_->PlayEndTick;
        w_->TimerTimer();
        VerifyIdle();
    }

  private slots:
    void init() {
        p_ = TTestPlatform();
        p_.clock->now = 50'000;
        w_ = std::make_unique<TMain>(p_.Platform());
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    }
    void cleanup() { w_.reset(); }

    void emptyListClickDoesNothing() {
        Click();
        QVERIFY(p_.player->played.empty());
        QCOMPARE(p_.player->stops, 0);
        VerifyIdle();
    }

    void clickPlaysAndTimerEndsAtEndTick_data() {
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
    void clickPlaysAndTimerEndsAtEndTick() {
        QFETCH(int, format);
        QFETCH(int, length);
        QFETCH(int, page);
        QFETCH(int, wavSize);
        QFETCH(int, rate);
        QFETCH(qint64, durationMs);
        // A start tick far beyond 32 bits: the end tick must not wrap.
        p_.clock->now = (std::int64_t{1} << 32) - 10;
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(length), "one", page);
        });
        const Wav expected = ExpectedWav(*w_->FlashImage, 1);

        Click();
        QCOMPARE(p_.player->played.size(), std::size_t(1));
        const Wav& played = p_.player->played[0];
        QCOMPARE(int(played.size()), wavSize);
        QVERIFY(played == expected);
        QCOMPARE(played[24] | (played[25] << 8) | (played[26] << 16), rate);
        QVERIFY(p_.player->held == played);
        QVERIFY(!w_->Stopped);
        QVERIFY(w_->Timer->isActive());
        QCOMPARE(w_->Timer->interval(), 100);
        QVERIFY(ShowsStopGlyph());
        QCOMPARE(w_->PlayEndTick, p_.clock->now + durationMs);

        p_.clock->Advance(durationMs - 1);
        w_->TimerTimer();
        QVERIFY(!w_->Stopped);
        QCOMPARE(p_.player->stops, 0);

        // The window goes idle; the player keeps what it was given and plays it to its end.
        p_.clock->Advance(1);
        w_->TimerTimer();
        VerifyIdle();
        QCOMPARE(p_.player->stops, 0);
        QVERIFY(p_.player->playing);
        QVERIFY(p_.player->held == expected);
        QCOMPARE(p_.player->played.size(), std::size_t(1));
    }

    // What still plays out behind its end tick is cut at once by the next Play (the player stops a
    // sound before it starts the next) and by closing the window.
    void soundPlayingOutIsCutByThePlayAfterAndByClosing() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 3000, "first");
            PutFragment(I, 1, mfADPCM11025, 2000, "second");
        });
        PlayToEndTick();
        w_->Mess->SetGridRow(2);
        Click();
        QCOMPARE(p_.player->played.size(), std::size_t(2));
        QVERIFY(p_.player->held == ExpectedWav(*w_->FlashImage, 2));
        QVERIFY(ShowsStopGlyph());
        p_.clock->now = w_->PlayEndTick;
        w_->TimerTimer();
        QVERIFY(p_.player->playing);
        w_->close();
        QVERIFY(!w_->isVisible());
        QCOMPARE(p_.player->stops, 1);
        VerifyCut();
    }

    void secondClickStopsEvenWithAnotherRowSelected() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfADPCM11025, 3000, "first");
            PutFragment(I, 1, mfPCM11025, 2000, "second");
        });
        w_->Mess->SetGridRow(1);
        Click();
        w_->Mess->SetGridRow(2);
        p_.clock->Advance(10);
        Click();
        QCOMPARE(p_.player->stops, 1);
        QCOMPARE(p_.player->played.size(), std::size_t(1));
        VerifyIdle();
        VerifyCut();

        // The next click plays the row selected now; then the first again gives the same samples.
        Click();
        QCOMPARE(p_.player->played.size(), std::size_t(2));
        QVERIFY(p_.player->played[1] == ExpectedWav(*w_->FlashImage, 2));
        Click();
        w_->Mess->SetGridRow(1);
        Click();
        QCOMPARE(p_.player->played.size(), std::size_t(3));
        QVERIFY(p_.player->played[2] == p_.player->played[0]);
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
        w_->Mess->SetGridRow(1);
        Click();
        const std::int64_t endTick = w_->PlayEndTick;
        if (viaNew) {
            w_->TB_New->click();
        } else {
            w_->Mess->SetGridRow(2);
            p_.boxes->answers = {TMsgAnswer::Yes};
            w_->BTN_Del->click();
        }
        QVERIFY(ShowsPlayGlyph());
        QVERIFY(!w_->Stopped);
        QVERIFY(w_->Timer->isActive());
        QVERIFY(!p_.player->held.empty());
        QCOMPARE(p_.player->stops, 0);
        QVERIFY(p_.player->playing);
        QCOMPARE(w_->PlayEndTick, endTick);

        // The next click stops (the glyph stays), the one after plays the row now selected.
        Click();
        QCOMPARE(p_.player->stops, 1);
        VerifyIdle();
        VerifyCut();
        Click();
        if (viaNew) {
            QCOMPARE(p_.player->played.size(), std::size_t(1));  // the empty list plays nothing
            VerifyIdle();
        } else {
            QCOMPARE(p_.player->played.size(), std::size_t(2));
            QVERIFY(p_.player->played[1] == ExpectedWav(*w_->FlashImage, 1));
            QVERIFY(ShowsStopGlyph());
        }
    }

    void timerEndsAPlaybackWhileTheListChanged() {
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 1000, "one"); });
        Click();
        w_->TB_New->click();
        p_.clock->Advance(93);
        w_->TimerTimer();
        QCOMPARE(p_.player->stops, 0);
        VerifyIdle();
        // The next click plays again (the empty list: nothing) rather than stopping.
        Click();
        QCOMPARE(p_.player->stops, 0);
        QCOMPARE(p_.player->played.size(), std::size_t(1));
        VerifyIdle();
    }

    void closingWhilePlayingStopsTheSound() {
        Load([](TFlashImage& I) { PutFragment(I, 0, mfADPCM11025, 1000, "one"); });
        Click();
        QVERIFY(p_.player->playing);
        w_->close();
        QVERIFY(!w_->isVisible());
        QCOMPARE(p_.player->stops, 1);
        QVERIFY(!p_.player->playing);
        QVERIFY(w_->Stopped);
        VerifyCut();
        QVERIFY(!w_->Timer->isActive());
    }

    // The player may outlive the window: a window destroyed unclosed takes its sound with it,
    // also one that plays out behind its end tick.
    void destroyingTheWindowStopsItsSound_data() {
        QTest::addColumn<bool>("pastEndTick");
        QTest::newRow("playing") << false;
        QTest::newRow("playing out") << true;
    }
    void destroyingTheWindowStopsItsSound() {
        QFETCH(bool, pastEndTick);
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 1000, "one"); });
        if (pastEndTick)
            PlayToEndTick();
        else
            Click();
        QVERIFY(p_.player->playing);
        w_.reset();
        QCOMPARE(p_.player->stops, 1);
        VerifyCut();
    }
};

QTEST_MAIN(TstPlayback)
#include "tst_playback.moc"
