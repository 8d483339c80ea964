// The sound import at its largest, file to image through the core import (open, checks, data
// move, conversion, all-or-nothing hand-over), from 16-bit input:
//   - 4 x DATA_SIZE bytes stored as ADPCM: the whole data area;
//   - 2 x DATA_SIZE bytes stored as 8-bit PCM: the whole data area.
// Beside each, the same conversion of the same input by ffmpeg and by sox as processes (whichever
// is on the PATH), each also run on a tiny input in the same rounds so that its start-up can be
// taken off; medians of interleaved rounds. Then a byte-for-byte comparison with each peer's
// output, with where and why the ADPCM coders part if they do, and again on the same sweep at half
// the level.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "editor/core/ADPCM.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Import.h"

extern char** environ;

using namespace vorlak;

namespace {

constexpr int kRuns = 7;
constexpr std::size_t kTinySamples = 64;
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

struct TImportRun {
    std::vector<double> seconds;
    bool ok = true;
    std::string message;
};

// Open, check and run the import of Path into an empty image, as the add dialog's OK does; the
// image is emptied before, untimed.
void TimeImportOnce(const std::string& Path, TMsgFormat Format, TSampleWidth Width, TFlashImage& Image,
                    TImportRun& Run) {
    MakeEmptyImage(Image);
    const double t0 = bench::NowSeconds();
    TImportRequest request;
    request.addMode = true;
    request.slot = ListedFragmentCount(Image);
    request.format = Format;
    request.width = Width;
    request.description = ImportDescription("", Path);
    auto in = OpenSoundFile(Path);
    TImportResult r = in ? CheckImport(Image, request, *in) : TImportResult{TImportOutcome::CannotOpen, {}};
    if (r.Ok()) r = RunImport(Image, request, *in);
    Run.seconds.push_back(bench::NowSeconds() - t0);
    if (!r.Ok()) {
        Run.ok = false;
        Run.message = "outcome " + std::to_string(static_cast<int>(r.outcome)) + " " + r.file.systemError;
    }
}

// Whether Program runs at all (`Program Arg` exits with 0), and the first line it prints.
bool HaveProgram(const char* Program, const char* Arg, std::string& FirstLine) {
    const std::string command = std::string(Program) + " " + Arg + " 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return false;
    char line[256] = {};
    if (std::fgets(line, sizeof line, p) != nullptr) FirstLine = line;
    while (!FirstLine.empty() && (FirstLine.back() == '\n' || FirstLine.back() == '\r')) FirstLine.pop_back();
    return pclose(p) == 0;
}

// Runs Args[0] with Args; true when it exits with 0. Its output goes to /dev/null.
bool RunProcess(const std::vector<std::string>& Args) {
    std::vector<std::string> all = Args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One outside program doing the same conversion as a process: its command for an input and an
// output, the bytes to skip at the front of its output (a container header), and its times.
struct TPeer {
    std::string name;
    std::function<std::vector<std::string>(const std::string& In, const std::string& Out)> command;
    std::size_t skip = 0;
    bool publishedCoder = false;  // its ADPCM bytes cross-check our coder (see ExplainDifference)
    std::vector<double> whole;    // the conversion of the input, process start to exit
    std::vector<double> startUp;  // the same on the tiny input, in the same rounds
    bool ok = true;
};

// Over the rounds, (whole - start-up) of each round: the peer's conversion without its start-up.
bench::TTimes Net(const TPeer& Peer) {
    std::vector<double> net;
    for (std::size_t i = 0; i < Peer.whole.size() && i < Peer.startUp.size(); ++i)
        net.push_back(Peer.whole[i] - Peer.startUp[i]);
    return bench::Summarize(net);
}

// A peer's net time below this many times its start-up's spread is measured again on a longer input.
constexpr double kJitterMargin = 10;
constexpr int kMostRepeats = 32;

// In written Repeats times over, one after the other, into Out.
bool RepeatFile(const std::string& In, int Repeats, const std::string& Out) {
    const std::vector<std::uint8_t> once = bench::ReadWholeFile(In);
    std::vector<std::uint8_t> all;
    all.reserve(once.size() * static_cast<std::size_t>(Repeats));
    for (int i = 0; i < Repeats; ++i) all.insert(all.end(), once.begin(), once.end());
    return bench::WriteWholeFile(Out, all);
}

// "median ms (lowest-highest)".
std::string Ms(const bench::TTimes& T) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms (%.1f-%.1f)", T.median * 1e3, T.best * 1e3, T.worst * 1e3);
    return text;
}

// Whether the ratio meets the goal: at least GoalFactor, or above 1 when GoalFactor is 1.
void PrintVerdict(const std::string& Peer, double Ratio, double GoalFactor, const char* Note) {
    const bool met = GoalFactor > 1 ? Ratio >= GoalFactor : Ratio > 1;
    std::printf("    %s without start-up / ours, medians%s: %.2f (goal: %s %.0f: %s)\n", Peer.c_str(), Note, Ratio,
                GoalFactor > 1 ? "at least" : "above", GoalFactor, met ? "met" : "MISSED");
}

// kRuns rounds, each: our import of In, then per peer its tiny input and PeerIn, one after the
// other, so that a change of the machine's load meets all of them alike.
void TimeRounds(const std::string& In, const std::string& PeerIn, const std::string& Tiny, TMsgFormat Format,
                TSampleWidth Width, TFlashImage& Image, TImportRun& Ours, std::vector<TPeer>& Peers,
                const bench::TTempDir& Dir) {
    for (int round = 0; round < kRuns; ++round) {
        TimeImportOnce(In, Format, Width, Image, Ours);
        for (TPeer& peer : Peers) {
            const std::string out = Dir.File(peer.name + ".out");
            const std::string tinyOut = Dir.File(peer.name + "-tiny.out");
            double t0 = bench::NowSeconds();
            peer.ok = RunProcess(peer.command(Tiny, tinyOut)) && peer.ok;
            peer.startUp.push_back(bench::NowSeconds() - t0);
            t0 = bench::NowSeconds();
            peer.ok = RunProcess(peer.command(PeerIn, out)) && peer.ok;
            peer.whole.push_back(bench::NowSeconds() - t0);
        }
    }
}

// Compares our stored bytes with a peer's output; the index of the first byte that differs, or
// SIZE_MAX when none does.
std::size_t Compare(const std::string& Peer, const std::uint8_t* Ours, std::size_t N,
                    const std::vector<std::uint8_t>& Theirs, std::size_t Skip) {
    if (Theirs.size() < Skip) {
        std::printf("    bytes: %s's output too short (%zu bytes)\n", Peer.c_str(), Theirs.size());
        return 0;
    }
    const std::size_t theirs = Theirs.size() - Skip;
    std::size_t diff = 0;
    std::size_t first = SIZE_MAX;
    int largest = 0;
    const std::size_t n = std::min(N, theirs);
    for (std::size_t i = 0; i < n; ++i) {
        if (Ours[i] != Theirs[Skip + i]) {
            ++diff;
            largest = std::max(largest, std::abs(int{Ours[i]} - int{Theirs[Skip + i]}));
            if (first == SIZE_MAX) first = i;
        }
    }
    if (diff == 0 && theirs == N) {
        std::printf("    bytes: identical to %s's (%zu bytes)\n", Peer.c_str(), N);
    } else {
        std::printf("    bytes: %zu of %zu differ from %s's (ours %zu, theirs %zu bytes)", diff, n, Peer.c_str(), N,
                    theirs);
        if (first != SIZE_MAX) std::printf(", first at byte %zu, by at most %d", first, largest);
        std::printf("\n");
    }
    return first;
}

// Where the coders part: our coder's state just before the first byte that differs. Ours keeps
// the predicted value at -32767 and above; the published coder goes down to -32768.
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
    std::printf("    our predictor before that byte: %d; lowest before it %d (first at sample %zu)%s\n",
                coder.Predicted(), lowest, lowestAt,
                lowest == -32767 ? ": it touched our bottom clamp, -32767, where the published coder's is -32768" : "");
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

// The command line Front, In, OutputOptions, Out.
std::vector<std::string> CommandLine(std::vector<std::string> Front, const std::string& In,
                                     const std::vector<std::string>& OutputOptions, const std::string& Out) {
    Front.push_back(In);
    Front.insert(Front.end(), OutputOptions.begin(), OutputOptions.end());
    Front.push_back(Out);
    return Front;
}

// ffmpeg and sox, each told that the input is raw signed 16-bit little-endian mono at 11025 Hz; sox
// without dither (-D), as our import.
std::vector<std::string> FfmpegArgs(const std::string& In, const std::string& Out,
                                    const std::vector<std::string>& OutputOptions) {
    return CommandLine({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "s16le", "-ar", "11025",
                        "-ac", "1", "-i"},
                       In, OutputOptions, Out);
}

std::vector<std::string> SoxArgs(const std::string& In, const std::string& Out,
                                 const std::vector<std::string>& OutputOptions) {
    return CommandLine({"sox", "-q", "-D", "-t", "raw", "-r", "11025", "-e", "signed", "-b", "16", "-c", "1"}, In,
                       OutputOptions, Out);
}

// The peers found on the PATH for one conversion.
std::vector<TPeer> Peers(bool Ffmpeg, bool Sox, bool Adpcm) {
    std::vector<TPeer> peers;
    if (Ffmpeg) {
        TPeer p;
        p.name = "ffmpeg";
        if (Adpcm) {
            p.command = [](const std::string& In, const std::string& Out) {
                return FfmpegArgs(In, Out, {"-c:a", "adpcm_ima_ssi", "-f", "kvag"});
            };
            p.skip = kKvagHeader;
            p.publishedCoder = true;
        } else {
            p.command = [](const std::string& In, const std::string& Out) {
                return FfmpegArgs(In, Out, {"-c:a", "pcm_u8", "-f", "u8"});
            };
        }
        peers.push_back(p);
    }
    if (Sox) {
        TPeer p;
        p.name = "sox";
        if (Adpcm) {
            p.command = [](const std::string& In, const std::string& Out) { return SoxArgs(In, Out, {"-t", "ima"}); };
        } else {
            p.command = [](const std::string& In, const std::string& Out) {
                return SoxArgs(In, Out, {"-t", "raw", "-e", "unsigned", "-b", "8"});
            };
        }
        peers.push_back(p);
    }
    return peers;
}

// Our import and each peer's conversion of the same input, medians of kRuns interleaved rounds;
// the peers' figures without their start-up. Returns false when our import failed.
bool RunComparison(const char* Title, const std::string& In, const std::string& Tiny, TMsgFormat Format,
                   std::size_t Samples, std::vector<TPeer> Peers, double GoalFactor, TFlashImage& Image,
                   const bench::TTempDir& Dir, const std::vector<std::uint8_t>* Input16ForExplain) {
    std::printf("\n%s\n", Title);
    TImportRun ours;
    TimeRounds(In, In, Tiny, Format, TSampleWidth::Bits16, Image, ours, Peers, Dir);
    if (!ours.ok) std::printf("  IMPORT FAILED: %s\n", ours.message.c_str());
    const bench::TTimes t = bench::Summarize(ours.seconds);
    const double samples = static_cast<double>(Samples);
    std::printf("  %-34s %-30s %7.1f M samples/s\n", "ours: core import, file to image", Ms(t).c_str(),
                samples / t.median / 1e6);
    for (const TPeer& peer : Peers) {
        const bench::TTimes whole = bench::Summarize(peer.whole);
        const bench::TTimes startUp = bench::Summarize(peer.startUp);
        const bench::TTimes net = Net(peer);
        std::printf("  %-34s %-30s start-up %s, without it %s  %7.1f M samples/s%s\n",
                    (peer.name + ", process").c_str(), Ms(whole).c_str(), Ms(startUp).c_str(), Ms(net).c_str(),
                    net.median > 0 ? samples / net.median / 1e6 : 0.0, peer.ok ? "" : "  (FAILED)");
        const double jitter = startUp.worst - startUp.best;
        if (net.median >= kJitterMargin * jitter) {
            PrintVerdict(peer.name, net.median / t.median, GoalFactor, "");
        } else {
            // Its conversion is lost in the noise of its start-up: time it on the input repeated
            // often enough to stand out, beside our import of the input once, in new rounds.
            const int repeats = std::clamp(
                static_cast<int>(std::ceil(kJitterMargin * jitter / std::max(net.median, 1e-4))), 2, kMostRepeats);
            const std::string longer = Dir.File(peer.name + "-longer.raw");
            TPeer again = peer;
            again.whole.clear();
            again.startUp.clear();
            again.ok = RepeatFile(In, repeats, longer);
            std::vector<TPeer> one{again};
            TImportRun oursAgain;
            TimeRounds(In, longer, Tiny, Format, TSampleWidth::Bits16, Image, oursAgain, one, Dir);
            const bench::TTimes netLong = Net(one[0]);
            const bench::TTimes oursLong = bench::Summarize(oursAgain.seconds);
            std::printf(
                "    its net time is below %.0f x its start-up's spread (%.1f ms): again on the input %d times over:\n"
                "    without start-up %s, ours beside it %s%s\n",
                kJitterMargin, jitter * 1e3, repeats, Ms(netLong).c_str(), Ms(oursLong).c_str(),
                one[0].ok && oursAgain.ok ? "" : "  (FAILED)");
            PrintVerdict(peer.name, netLong.median / repeats / oursLong.median, GoalFactor,
                         " (the longer input, per length of ours)");
            // The comparison of the bytes below needs the output of the input once.
            RunProcess(peer.command(In, Dir.File(peer.name + ".out")));
        }
        if (ours.ok && peer.ok) {
            const std::size_t first = Compare(peer.name, Image.data() + DATA_OFFSET, ReadMsgEntry(Image, 0).Length(),
                                              bench::ReadWholeFile(Dir.File(peer.name + ".out")), peer.skip);
            if (first != SIZE_MAX && Input16ForExplain != nullptr) {
                if (peer.publishedCoder) {
                    ExplainDifference(*Input16ForExplain, first);
                } else {
                    std::printf("    (its coder picks the codes its own way, so these bytes are no cross-check)\n");
                }
            }
        }
    }
    return ours.ok;
}

}  // namespace

int main() {
    bench::PrintMachine();
    bench::TTempDir dir;
    auto image = std::make_unique<TFlashImage>();
    std::string version;
    const bool ffmpeg = HaveProgram("ffmpeg", "-version", version);
    if (ffmpeg) {
        std::printf("peer: %s\n", version.c_str());
    } else {
        std::printf("note: ffmpeg not found on the PATH (apt-get install ffmpeg): its runs are skipped\n");
    }
    const bool sox = HaveProgram("sox", "--version", version);
    if (sox) {
        std::printf("peer: %s\n", version.c_str());
    } else {
        std::printf("note: sox not found on the PATH (apt-get install sox): its runs are skipped\n");
    }
    std::printf("%d interleaved rounds; medians, with the lowest and highest round in brackets\n", kRuns);

    const std::string tiny = dir.File("tiny.raw");
    bench::WriteWholeFile(tiny, Signal16(kTinySamples));
    int failures = 0;

    // 16-bit to ADPCM: the whole data area.
    const std::size_t adpcmSamples = 2 * static_cast<std::size_t>(DATA_SIZE);
    const std::vector<std::uint8_t> input = Signal16(adpcmSamples);
    const std::string adpcmIn = dir.File("sweep16-adpcm.raw");
    bench::WriteWholeFile(adpcmIn, input);
    char title[200];
    std::snprintf(title, sizeof title, "16-bit input, %zu bytes (%zu samples), stored as ADPCM 11025 Hz (%d bytes)",
                  input.size(), adpcmSamples, DATA_SIZE);
    if (!RunComparison(title, adpcmIn, tiny, mfADPCM11025, adpcmSamples, Peers(ffmpeg, sox, true), 2.0, *image, dir,
                       &input)) {
        ++failures;
    }

    // The cross-check of the coder away from the bottom clamp: the same sweep at half the level.
    if (ffmpeg || sox) {
        std::printf("  the same sweep at half the level:\n");
        const std::string quietIn = dir.File("sweep16-half.raw");
        bench::WriteWholeFile(quietIn, Quieter(input));
        TImportRun quiet;
        TimeImportOnce(quietIn, mfADPCM11025, TSampleWidth::Bits16, *image, quiet);
        for (const TPeer& peer : Peers(ffmpeg, sox, true)) {
            const std::string out = dir.File(peer.name + "-half.out");
            if (quiet.ok && RunProcess(peer.command(quietIn, out))) {
                Compare(peer.name, image->data() + DATA_OFFSET, ReadMsgEntry(*image, 0).Length(),
                        bench::ReadWholeFile(out), peer.skip);
            } else {
                std::printf("    import or %s FAILED\n", peer.name.c_str());
            }
        }
    }

    // 16-bit to 8-bit PCM: the whole data area.
    const std::size_t pcmSamples = static_cast<std::size_t>(DATA_SIZE);
    const std::string pcmIn = dir.File("sweep16-pcm.raw");
    bench::WriteWholeFile(pcmIn, Signal16(pcmSamples));
    std::snprintf(title, sizeof title, "16-bit input, %zu bytes (%zu samples), stored as PCM 11025 Hz (%d bytes)",
                  2 * pcmSamples, pcmSamples, DATA_SIZE);
    if (!RunComparison(title, pcmIn, tiny, mfPCM11025, pcmSamples, Peers(ffmpeg, sox, false), 1.0, *image, dir,
                       nullptr)) {
        ++failures;
    }

    std::printf("\npeak resident size of this process: %.1f MB\n", bench::MaxRssKb() / 1024.0);
    return failures == 0 ? 0 : 1;
}
