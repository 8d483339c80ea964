// What the window's start costs in memory: the decode buffer that playback and export share is
// allocated with the window but left untouched, so that none of its pages is resident until the
// first ADPCM fragment is decoded into it. Checked with mincore() on the buffer's whole pages.

#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "editor/app/MainForm.h"
#include "editor/core/Fragments.h"
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"

using namespace vorlak;

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The whole pages inside [Data, Data + Size): their first address and their count.
std::pair<std::uintptr_t, std::size_t> WholePages(const std::uint8_t* Data, std::size_t Size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(Data);
    const std::uintptr_t from = (begin + kPage - 1) / kPage * kPage;
    const std::uintptr_t to = (begin + Size) / kPage * kPage;
    return {from, to > from ? (to - from) / kPage : 0};
}

// How many of the whole pages inside [Data, Data + Size) are resident; -1 when the kernel cannot tell.
std::int64_t ResidentPages(const std::uint8_t* Data, std::size_t Size) {
    const auto [from, count] = WholePages(Data, Size);
    std::vector<unsigned char> resident(count);
    if (count > 0 && mincore(reinterpret_cast<void*>(from), count * kPage, resident.data()) != 0) return -1;
    return std::count_if(resident.begin(), resident.end(), [](unsigned char R) { return (R & 1) != 0; });
}

// Pages that one touch may bring in at once: a whole huge page where the kernel gives every large
// allocation huge pages, else none beyond the page touched.
std::int64_t TouchSlack() {
    QFile thp(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (thp.open(QIODevice::ReadOnly) && thp.readAll().contains("[always]"))
        return std::int64_t{2 * 1024 * 1024} / std::int64_t(kPage);
    return 0;
}

}  // namespace

class TstStartMemory : public QObject {
    Q_OBJECT

  private slots:
    // The process's first window, so that its decode buffer is memory fresh from the system.
    void decodeBufferUntouchedUntilTheFirstDecode() {
        TTestPlatform p;
        TMain window(p.Platform());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::uint8_t* buf = window.DecodeBuf->data();
        constexpr auto kSize = std::size_t{DECODE_BUF_SIZE};
        const std::int64_t atStart = ResidentPages(buf, kSize);
        QVERIFY2(atStart >= 0 && atStart <= TouchSlack(),
                 qPrintable(QStringLiteral("%1 of %2 pages resident").arg(atStart).arg(WholePages(buf, kSize).second)));

        // Playing an ADPCM fragment of 100,000 bytes decodes 200,000 samples into the buffer's start.
        constexpr std::size_t kDecoded = 200'000;
        MakeEmptyImage(*window.FlashImage);
        vorlak::testing::PutFragment(*window.FlashImage, 0, mfADPCM11025, kDecoded / 2, "one");
        window.UpdateMessList();
        QTest::mouseClick(window.BB_Play, Qt::LeftButton);
        QCOMPARE(p.player->played.size(), std::size_t(1));
        QCOMPARE(ResidentPages(buf, kDecoded), std::int64_t(WholePages(buf, kDecoded).second));
        QVERIFY(ResidentPages(buf + kDecoded, kSize - kDecoded) <= TouchSlack() + 1);
    }
};

QTEST_MAIN(TstStartMemory)
#include "tst_startmemory.moc"
