// The editor's operations on a full image, as the main window calls them:
//   - Open of a full project file (read into a buffer of its own, then handed over);
//   - Save of it (temporary file, flushed to disk, renamed over the target);
//   - deletion of the first of 100 fragments that fill the data area: a move of the whole data
//     area behind it;
//   - the WAV image of the largest ADPCM fragment (the whole data area decoded: 4.3 M samples),
//     what the play button hands to the sound player.
// For each: milliseconds of a first run and the best and median of a few more, and memory of the
// first run: the heap bytes the operation had allocated at its peak, and the resident size of the
// process at its peak beside the one before.

#include <malloc.h>  // malloc_usable_size

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "bench/BenchUtil.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Fragments.h"
#include "editor/core/Project.h"

// Heap accounting: every allocation of the process goes through these.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* Allocate(std::size_t N) {
    void* p = std::malloc(N == 0 ? 1 : N);
    if (p == nullptr) throw std::bad_alloc();
    const std::int64_t live = g_live += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* P) {
    if (P == nullptr) return;
    g_live -= static_cast<std::int64_t>(malloc_usable_size(P));
    std::free(P);
}
}  // namespace

void* operator new(std::size_t N) { return Allocate(N); }
void* operator new[](std::size_t N) { return Allocate(N); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, std::size_t) noexcept { Release(P); }
void operator delete[](void* P, std::size_t) noexcept { Release(P); }

using namespace vorlak;

namespace {

constexpr int kRuns = 5;
constexpr int kFragments = 100;

// Memory of one run of an operation.
struct TMemory {
    double heapPeakMb = 0;  // heap allocated by the operation at its peak (above what it started with)
    double rssBeforeMb = 0;
    double rssPeakMb = 0;  // the process's resident size at its peak during the operation
    bool rssPeakOk = false;
    double firstMs = 0;  // the time of this first run
};

template <typename F>
TMemory MeasureMemory(F&& Op) {
    TMemory m;
    m.rssBeforeMb = bench::StatusKb("VmRSS") / 1024.0;
    m.rssPeakOk = bench::ResetPeakRss();
    const std::int64_t start = g_live.load();
    g_peak = start;
    const double t0 = bench::NowSeconds();
    Op();
    m.firstMs = (bench::NowSeconds() - t0) * 1e3;
    m.heapPeakMb = static_cast<double>(g_peak.load() - start) / (1024.0 * 1024.0);
    m.rssPeakMb = bench::StatusKb("VmHWM") / 1024.0;
    return m;
}

void Print(const char* What, const bench::TTimes& T, const TMemory& M) {
    std::printf("  %-42s %9.2f ms %9.2f ms %9.2f ms %9.2f MB %8.1f MB %8.1f MB%s\n", What, M.firstMs, T.best * 1e3,
                T.median * 1e3, M.heapPeakMb, M.rssBeforeMb, M.rssPeakMb, M.rssPeakOk ? "" : " (process peak)");
}

// 100 fragments filling the data area, formats in turn, pseudo-random data.
void MakeFullImage(TFlashImage& Image) {
    MakeEmptyImage(Image);
    const int pages = (PAGE_COUNT - HEADER_PAGES) / kFragments;
    int start = HEADER_PAGES;
    for (int s = 0; s < kFragments; ++s) {
        const int n = s == kFragments - 1 ? PAGE_COUNT - start : pages;
        WriteMsgEntry(Image, s, TMsgEntry::Make(start, static_cast<std::uint8_t>(s % 3), std::uint32_t(n) * PAGE_SIZE));
        StrToPaddedChars(DescriptionField(Image, s), "Фрагмент " + std::to_string(s + 1));
        start += n;
    }
    std::uint32_t state = 7;
    for (std::size_t i = DATA_OFFSET; i < Image.size(); ++i) {
        state = state * 1103515245u + 12345u;
        Image[i] = static_cast<std::uint8_t>(state >> 16);
    }
    StrToPaddedChars(FreeTextField(Image), "Полный образ");
}

// One ADPCM fragment over the whole data area.
void MakeAdpcmImage(TFlashImage& Image) {
    MakeFullImage(Image);
    for (int s = 0; s < MSG_SLOTS; ++s) WriteMsgEntry(Image, s, TMsgEntry{});
    WriteMsgEntry(Image, 0, TMsgEntry::Make(HEADER_PAGES, mfADPCM11025, DATA_SIZE));
}

}  // namespace

int main() {
    bench::PrintMachine();
    bench::TTempDir dir;
    const std::string path = dir.File("full.img");
    int failures = 0;

    auto full = std::make_unique<TFlashImage>();
    MakeFullImage(*full);
    auto image = std::make_unique<TFlashImage>(*full);
    // The editor allocates its decode buffer once, at start.
    auto decode = std::make_unique<TDecodeBuf>();

    std::printf("\nEditor operations on a full image (%d bytes, %d fragments), %d runs each\n", IMAGE_SIZE, kFragments,
                kRuns);
    std::printf("  %-42s %12s %12s %12s %12s %11s %11s\n", "", "first run", "best", "median", "heap peak", "RSS before",
                "RSS peak");

    {
        TFileResult r;
        const auto m = MeasureMemory([&] { r = SaveProjectFile(path, *image, "Полный образ"); });
        const auto t = bench::TimeRuns(kRuns, nullptr, [&] { r = SaveProjectFile(path, *image, "Полный образ"); });
        if (!r.Ok()) {
            std::printf("  SAVE FAILED: status %d %s\n", static_cast<int>(r.status), r.systemError.c_str());
            ++failures;
        }
        Print("Save (safe whole-file write, fsync)", t, m);
    }
    {
        TFileResult r;
        const auto m = MeasureMemory([&] { r = ReadProjectFile(path, *image); });
        const auto t = bench::TimeRuns(kRuns, nullptr, [&] { r = ReadProjectFile(path, *image); });
        if (!r.Ok() || *image != *full) {
            std::printf("  OPEN FAILED: status %d %s\n", static_cast<int>(r.status), r.systemError.c_str());
            ++failures;
        }
        Print("Open (file in the page cache)", t, m);
    }
    {
        *image = *full;
        const auto m = MeasureMemory([&] { DeleteMsg(*image, 1); });
        const auto t = bench::TimeRuns(
            kRuns, [&] { *image = *full; }, [&] { DeleteMsg(*image, 1); });
        if (ListedFragmentCount(*image) != kFragments - 1 || !DirectoryIsConsistent(*image)) {
            std::printf("  DELETE WENT WRONG\n");
            ++failures;
        }
        Print("delete the first of 100 fragments", t, m);
    }
    {
        MakeAdpcmImage(*image);
        std::optional<TPlayback> p;
        const auto m = MeasureMemory([&] { p = PreparePlayback(*image, 1, *decode); });
        const auto t = bench::TimeRuns(
            kRuns, [&] { p.reset(); }, [&] { p = PreparePlayback(*image, 1, *decode); });
        if (!p || p->samples != 2 * std::int64_t{DATA_SIZE}) {
            std::printf("  WAV IMAGE WENT WRONG\n");
            ++failures;
        }
        Print("WAV image of the largest ADPCM fragment", t, m);
        if (p) {
            std::printf("    (%lld samples, WAV image %zu bytes, %.1f M samples/s)\n",
                        static_cast<long long>(p->samples), p->wav.size(),
                        static_cast<double>(p->samples) / t.best / 1e6);
        }
    }
    std::printf(
        "\nfirst run: the operation's first call in this process (fresh pages from the system), then the\n"
        "best and median of %d more; memory of the first run: heap bytes the operation had allocated\n"
        "at its peak, and the resident size of the whole process before it and at its peak during it\n"
        "(image, its copy and the decode buffer included)\n",
        kRuns);
    std::printf("peak resident size of this process: %.1f MB\n", bench::MaxRssKb() / 1024.0);
    return failures == 0 ? 0 : 1;
}
