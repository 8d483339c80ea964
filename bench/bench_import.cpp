// The sound import at its largest, file to image through the core import (open, checks, data
// move, conversion, all-or-nothing copy):
//   - 16-bit input of 4 x DATA_SIZE bytes stored as ADPCM: the whole data area;
//   - 8-bit input of DATA_SIZE bytes stored as PCM: the whole data area.
// Beside each, ffmpeg on the same input in the same run (the ADPCM one with adpcm_ima_ssi, the IMA
// variant without block headers and with the earlier sample in the high nibble, written as kvag
// with its 14-byte header skipped), so the figure is a ratio; and a byte-for-byte comparison of
// the two coders' output, with where and why they part if they do, and again on the same sweep at
// half the level.

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "editor/core/ADPCM.h"
#include "bench/BenchUtil.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Import.h"

extern char** environ;

using namespace vorlak;

namespace {

constexpr int kRuns = 5;
constexpr int kRate = 11025;
constexpr std::size_t kKvagHeader = 14;

// A sweep from 100 Hz to 4 kHz with a slow swell and a little noise: every step size gets used.
std::vector<std::uint8_t> Signal16(std::size_t Samples) {
    std::vector<std::uint8_t> bytes(2 * Samples);
    std::uint32_t noise = 1;
    double phase = 0;
    for (std::size_t i = 0; i < Samples; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(Samples);
        phase += 2 * M_PI * (100 + 3900 * t) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double swell = 0.55 + 0.45 * std::sin(2 * M_PI * 7 * t);
        const double v = 30000 * swell * std::sin(phase) + static_cast<double>((noise >> 16) % 1024) - 512;
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        bytes[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF);
    }
    return bytes;
}

std::vector<std::uint8_t> Signal8(std::size_t Samples) {
    const auto wide = Signal16(Samples);
    std::vector<std::uint8_t> bytes(Samples);
    for (std::size_t i = 0; i < Samples; ++i) bytes[i] = static_cast<std::uint8_t>(wide[2 * i + 1] + 128);
    return bytes;
}

struct TImportRun {
    bench::TTimes Times;
    bool Ok = false;
    std::string Message;
};

// Open, check and run the import of Path into an empty image, as the add dialog's OK does.
TImportRun TimeImport(const std::string& Path, TMsgFormat Format, TSampleWidth Width, TFlashImage& Image) {
    TImportRun run;
    run.Ok = true;
    run.Times = bench::TimeRuns(
        kRuns, [&] { MakeEmptyImage(Image); },
        [&] {
            TImportRequest request;
            request.AddMode = true;
            request.Slot = ListedFragmentCount(Image);
            request.Format = Format;
            request.Width = Width;
            request.Description = ImportDescription("", Path);
            auto in = OpenSoundFile(Path);
            if (!in) {
                run.Ok = false;
                run.Message = "cannot open";
                return;
            }
            TImportResult r = CheckImport(Image, request, *in);
            if (r.Ok()) r = RunImport(Image, request, *in);
            if (!r.Ok()) {
                run.Ok = false;
                run.Message = r.Message;
            }
        });
    return run;
}

bool HaveFfmpeg() {
    const int rc = std::system("ffmpeg -version >/dev/null 2>&1");
    return rc == 0;
}

// Runs ffmpeg with Args (after "ffmpeg"); true when it exits with 0.
bool RunFfmpeg(const std::vector<std::string>& Args) {
    std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bench::TTimes TimeFfmpeg(const std::vector<std::string>& Args, bool& Ok) {
    Ok = true;
    return bench::TimeRuns(kRuns, nullptr, [&] { Ok = RunFfmpeg(Args) && Ok; });
}

void PrintTimes(const char* What, const bench::TTimes& T, double Samples) {
    std::printf("  %-40s best %8.1f ms  median %8.1f ms  %7.2f M samples/s\n", What, T.Best * 1e3, T.Median * 1e3,
                Samples / T.Best / 1e6);
}

void PrintRatio(const bench::TTimes& Ffmpeg, const bench::TTimes& Ours, double Startup) {
    std::printf("  ratio ffmpeg / ours: best %.2f, median %.2f; ", Ffmpeg.Best / Ours.Best,
                Ffmpeg.Median / Ours.Median);
    const double net = Ffmpeg.Best - Startup;
    if (net > 0.05 * Ffmpeg.Best) {
        std::printf("without ffmpeg's start-up (best): %.2f\n", net / Ours.Best);
    } else {
        std::printf("without ffmpeg's start-up: n/a (its time here is start-up)\n");
    }
}

// Compares our stored bytes with ffmpeg's output; the index of the first byte that differs, or
// SIZE_MAX when none does.
std::size_t Compare(const std::uint8_t* Ours, std::size_t N, const std::vector<std::uint8_t>& Theirs,
                    std::size_t Skip) {
    if (Theirs.size() < Skip) {
        std::printf("  ffmpeg output too short (%zu bytes)\n", Theirs.size());
        return 0;
    }
    const std::size_t theirs = Theirs.size() - Skip;
    std::size_t diff = 0;
    std::size_t first = SIZE_MAX;
    const std::size_t n = std::min(N, theirs);
    for (std::size_t i = 0; i < n; ++i) {
        if (Ours[i] != Theirs[Skip + i]) {
            ++diff;
            if (first == SIZE_MAX) first = i;
        }
    }
    if (diff == 0 && theirs == N) {
        std::printf("  bytes: identical to ffmpeg's (%zu bytes)\n", N);
    } else {
        std::printf("  bytes: %zu of %zu differ (ours %zu, ffmpeg %zu bytes)", diff, n, N, theirs);
        if (first != SIZE_MAX) std::printf(", first at byte %zu", first);
        std::printf("\n");
    }
    return first;
}

// Where the coders part: our coder's state just before the first byte that differs. Ours keeps
// the predicted value at -32767 and above; ffmpeg's goes down to -32768.
void ExplainDifference(const std::vector<std::uint8_t>& Input16, std::size_t FirstByte) {
    TADPCMCoder coder;
    coder.Reset();
    std::int32_t lowest = 0;
    std::size_t lowestAt = 0;
    for (std::size_t k = 0; k < 2 * FirstByte && 2 * k + 1 < Input16.size(); ++k) {
        coder.Encode(static_cast<std::int16_t>(static_cast<std::uint16_t>(Input16[2 * k] | (Input16[2 * k + 1] << 8))));
        if (coder.Predicted() < lowest) {
            lowest = coder.Predicted();
            lowestAt = k;
        }
    }
    std::printf("  our predictor before that byte: %d; lowest before it %d (first at sample %zu)%s\n",
                coder.Predicted(), lowest, lowestAt,
                lowest == -32767 ? ": it touched our bottom clamp, -32767, where ffmpeg's is -32768" : "");
}

// The same input at a lower level, so the predictor never reaches the bottom clamp.
std::vector<std::uint8_t> Quieter(const std::vector<std::uint8_t>& Input16) {
    std::vector<std::uint8_t> out(Input16.size());
    for (std::size_t i = 0; i + 1 < Input16.size(); i += 2) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(Input16[i] | (Input16[i + 1] << 8)));
        const auto q = static_cast<std::uint16_t>(static_cast<std::int16_t>(s / 2));
        out[i] = static_cast<std::uint8_t>(q & 0xFF);
        out[i + 1] = static_cast<std::uint8_t>(q >> 8);
    }
    return out;
}

}  // namespace

int main() {
    bench::PrintMachine();
    bench::TTempDir dir;
    auto image = std::make_unique<TFlashImage>();
    const bool ffmpeg = HaveFfmpeg();
    if (!ffmpeg) std::printf("note: ffmpeg not found on PATH: the comparison runs are skipped\n");
    int failures = 0;

    // ffmpeg's own start-up, measured on a tiny input, so the ratios can be read with it in mind.
    double startup = 0;
    if (ffmpeg) {
        const std::string tiny = dir.File("tiny.raw");
        bench::WriteWholeFile(tiny, Signal16(64));
        bool ok = false;
        const auto t = TimeFfmpeg({"-f", "s16le", "-ar", "11025", "-ac", "1", "-i", tiny, "-c:a", "adpcm_ima_ssi", "-f",
                                   "kvag", dir.File("tiny.kvag")},
                                  ok);
        std::printf("ffmpeg start-up (64 samples): best %.1f ms, median %.1f ms%s\n", t.Best * 1e3, t.Median * 1e3,
                    ok ? "" : " (FAILED)");
        startup = t.Best;
    }

    {
        const std::size_t bytes = 4 * static_cast<std::size_t>(DATA_SIZE);
        const std::size_t samples = bytes / 2;
        const std::string in = dir.File("sweep16.raw");
        const std::vector<std::uint8_t> input = Signal16(samples);
        bench::WriteWholeFile(in, input);
        std::printf("\n16-bit input, %zu bytes (%zu samples at %d Hz), stored as ADPCM (%d bytes)\n", bytes, samples,
                    kRate, DATA_SIZE);
        const TImportRun ours = TimeImport(in, mfADPCM11025, TSampleWidth::Bits16, *image);
        if (!ours.Ok) {
            std::printf("  IMPORT FAILED: %s\n", ours.Message.c_str());
            ++failures;
        }
        PrintTimes("core import, file to image", ours.Times, static_cast<double>(samples));
        if (ffmpeg) {
            const std::string out = dir.File("sweep16.kvag");
            bool ok = false;
            const auto t = TimeFfmpeg(
                {"-f", "s16le", "-ar", "11025", "-ac", "1", "-i", in, "-c:a", "adpcm_ima_ssi", "-f", "kvag", out}, ok);
            if (!ok) std::printf("  ffmpeg FAILED\n");
            PrintTimes("ffmpeg adpcm_ima_ssi, process", t, static_cast<double>(samples));
            PrintRatio(t, ours.Times, startup);
            const std::size_t stored = ReadMsgEntry(*image, 0).Length();
            const std::size_t first =
                Compare(image->data() + DATA_OFFSET, stored, bench::ReadWholeFile(out), kKvagHeader);
            if (first != SIZE_MAX) ExplainDifference(input, first);

            // The cross-check of the coder away from that clamp: the same sweep at half the level.
            const std::string quietIn = dir.File("sweep16-half.raw");
            const std::string quietOut = dir.File("sweep16-half.kvag");
            bench::WriteWholeFile(quietIn, Quieter(input));
            TImportRun quiet = TimeImport(quietIn, mfADPCM11025, TSampleWidth::Bits16, *image);
            ok = RunFfmpeg({"-f", "s16le", "-ar", "11025", "-ac", "1", "-i", quietIn, "-c:a", "adpcm_ima_ssi", "-f",
                            "kvag", quietOut});
            std::printf("  the same sweep at half the level:\n  ");
            if (quiet.Ok && ok) {
                Compare(image->data() + DATA_OFFSET, ReadMsgEntry(*image, 0).Length(), bench::ReadWholeFile(quietOut),
                        kKvagHeader);
            } else {
                std::printf("import or ffmpeg FAILED\n");
            }
        }
    }

    {
        const std::size_t samples = static_cast<std::size_t>(DATA_SIZE);
        const std::string in = dir.File("sweep8.raw");
        bench::WriteWholeFile(in, Signal8(samples));
        std::printf("\n8-bit input, %zu bytes, stored as PCM 11025 Hz (%d bytes)\n", samples, DATA_SIZE);
        const TImportRun ours = TimeImport(in, mfPCM11025, TSampleWidth::Bits8, *image);
        if (!ours.Ok) {
            std::printf("  IMPORT FAILED: %s\n", ours.Message.c_str());
            ++failures;
        }
        PrintTimes("core import, file to image", ours.Times, static_cast<double>(samples));
        if (ffmpeg) {
            const std::string out = dir.File("sweep8.u8");
            bool ok = false;
            const auto t =
                TimeFfmpeg({"-f", "u8", "-ar", "11025", "-ac", "1", "-i", in, "-c:a", "pcm_u8", "-f", "u8", out}, ok);
            if (!ok) std::printf("  ffmpeg FAILED\n");
            PrintTimes("ffmpeg pcm_u8 copy, process", t, static_cast<double>(samples));
            PrintRatio(t, ours.Times, startup);
            Compare(image->data() + DATA_OFFSET, static_cast<std::size_t>(ReadMsgEntry(*image, 0).Length()),
                    bench::ReadWholeFile(out), 0);
        }
    }
    std::printf("\npeak resident size of this process: %.1f MB\n", bench::MaxRssKb() / 1024.0);
    return failures == 0 ? 0 : 1;
}
