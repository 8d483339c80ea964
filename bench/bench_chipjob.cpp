// Whole-chip jobs through the real job code: the write of a full image and the read of the whole
// chip.
//
// First over the stack the user runs on Linux: RunChipJob -> TxByte/RxByte -> TLPTPort ->
// LinuxPortSystem -> its OS-call seam, where an in-process stand-in for the kernel's ppdev calls
// (SimPpdev) drives the simulated cable and chip, the chip (almost) never busy. The same ppdev calls
// are recorded once and replayed straight into a fresh stand-in: that is the stand-in's own cost
// (with the simulated cable and chip behind it), and the difference is our own code per register
// access. On real hardware an access costs about 1 us of port cycle plus one system call (measured
// here on /dev/null), which gives the share of a real job that our code adds.
//
// Then with the chip's busy times at their realistic defaults on simulated time (1 us per access,
// Sleep advancing it), over the simulated platform (SimRig): what the job takes on real hardware,
// beside the floor of this cable (three register accesses for every bit clocked).

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchUtil.h"
#include "programmer/core/ChipJob.h"
#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem_linux.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimPpdev.h"
#include "programmer/sim/SimRig.h"

using namespace kemrup;

namespace {

// The job file in memory.
class MemoryJobFile : public JobFile {
  public:
    explicit MemoryJobFile(std::vector<std::uint8_t> Bytes = {}) : bytes_(std::move(Bytes)) {}
    long Read(std::uint8_t* Buf, std::size_t N) override {
        const std::size_t k = std::min(N, bytes_.size() - pos_);
        std::memcpy(Buf, bytes_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    bool Write(const std::uint8_t* Buf, std::size_t N) override {
        bytes_.insert(bytes_.end(), Buf, Buf + N);
        return true;
    }
    bool Close() override { return true; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Sits between the port and the cable and counts the bits clocked into or out of the chip: rising
// edges of SCK (data bit 1) while CS (data bit 0) is low.
class BitCounter : public sim::PortHardware {
  public:
    explicit BitCounter(sim::PortHardware& Inner) : inner_(Inner) {}
    std::uint8_t ReadRegister(int Reg) override { return inner_.ReadRegister(Reg); }
    void WriteRegister(int Reg, std::uint8_t Value) override {
        if (Reg == 0) {
            if ((last_ & 2) == 0 && (Value & 2) != 0 && (Value & 1) == 0) ++bits_;
            last_ = Value;
        }
        inner_.WriteRegister(Reg, Value);
    }
    std::uint64_t Bits() const { return bits_; }

  private:
    sim::PortHardware& inner_;
    std::uint8_t last_ = 0;
    std::uint64_t bits_ = 0;
};

struct TJobRun {
    JobEnd end;
    std::uint64_t accesses = 0;
    std::uint64_t bits = 0;
    double wallS = 0;
    std::uint64_t simUs = 0;
    std::uint64_t busyUs = 0;  // the chip's operations and power-up at the timing used
    std::size_t faults = 0;
    bool dataRight = false;
};

// A full image with data on every page (no page is left to a mere erase): the longest write.
std::vector<std::uint8_t> TestImage() {
    std::vector<std::uint8_t> image(IMAGE_SIZE);
    std::uint32_t state = 12345;
    for (auto& b : image) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    for (std::size_t p = 0; p < IMAGE_SIZE; p += PAGE_SIZE) image[p] = 0x00;
    return image;
}

TJobRun RunJob(std::uint8_t Mode, const sim::ChipTiming& Timing, const std::vector<std::uint8_t>& Image) {
    sim::SimRig rig(Timing);
    BitCounter counter(rig.cable);
    rig.system.AttachPort(&counter);
    if (Mode == WORK_MODE_READ) std::copy(Image.begin(), Image.end(), rig.chip.Memory().begin());
    MemoryJobFile file(Mode == WORK_MODE_WRITE ? Image : std::vector<std::uint8_t>{});
    std::atomic<bool> stop{false};

    TJobRun r;
    const std::uint64_t a0 = rig.system.RegisterAccesses();
    const std::uint64_t t0 = rig.clock.NowUs();
    const double w0 = bench::NowSeconds();
    r.end = RunChipJob(Mode, file, stop, rig.system, {});
    r.wallS = bench::NowSeconds() - w0;
    r.simUs = rig.clock.NowUs() - t0;
    r.accesses = rig.system.RegisterAccesses() - a0;
    r.bits = counter.Bits();
    r.busyUs = Timing.powerUpUs + rig.chip.TotalPrograms() * Timing.eraseAndProgramUs +
               rig.chip.TotalErases() * Timing.pageEraseUs + rig.chip.TotalPageToBuffer() * Timing.pageToBufferUs;
    r.faults = rig.chip.Faults().size();
    if (Mode == WORK_MODE_READ) {
        r.dataRight = file.Bytes() == Image;
    } else {
        r.dataRight = std::equal(Image.begin(), Image.end(), rig.chip.Memory().begin());
    }
    return r;
}

// --- Over the Linux backend ---------------------------------------------------------------------

// The ppdev requests the backend makes, by a one-byte index in the call log.
constexpr unsigned long kRequests[] = {PPEXCL, PPCLAIM, PPRELEASE, PPRDATA, PPWDATA, PPRSTATUS, PPRCONTROL, PPWCONTROL};

std::uint8_t RequestIndex(unsigned long Request) {
    for (std::uint8_t i = 0; i < sizeof kRequests / sizeof kRequests[0]; ++i) {
        if (kRequests[i] == Request) return i;
    }
    std::fprintf(stderr, "unexpected ppdev request %lx\n", Request);
    std::exit(1);
}

struct TLoggedCall {
    std::uint8_t request;
    std::uint8_t value;
};

// Passes every call on to the stand-in and logs the ioctls (request and byte written), for the
// replay. Used only in an untimed run.
class CallLogger : public LinuxOsCalls {
  public:
    CallLogger(std::shared_ptr<sim::SimPpdev> Inner, std::vector<TLoggedCall>& Log)
        : inner_(std::move(Inner)), log_(Log) {}
    int Open(const std::string& Path, int Flags) override { return inner_->Open(Path, Flags); }
    int Close(int Fd) override { return inner_->Close(Fd); }
    int Ioctl(int Fd, unsigned long Request, void* Arg) override {
        const bool hasByte = Request != PPEXCL && Request != PPCLAIM && Request != PPRELEASE;
        log_.push_back({RequestIndex(Request), hasByte ? *static_cast<unsigned char*>(Arg) : std::uint8_t{0}});
        return inner_->Ioctl(Fd, Request, Arg);
    }

  private:
    std::shared_ptr<sim::SimPpdev> inner_;
    std::vector<TLoggedCall>& log_;
};

// Clock, chip, cable (behind a bit counter) and the stand-in; the job's own clock calls (Sleep,
// TickMs) go to a simulated platform on the same clock, so that the chip's busy times and the
// power-up delay pass on simulated time as in the simulated rig.
struct TLinuxRig {
    TLinuxRig(const sim::ChipTiming& Timing, std::uint8_t Mode, const std::vector<std::uint8_t>& Image) {
        chip.SetTiming(Timing);
        if (Mode == WORK_MODE_READ) std::copy(Image.begin(), Image.end(), chip.Memory().begin());
    }
    sim::SimClock clock;
    sim::SimChip chip{clock};
    sim::SimCable cable{clock, &chip};
    BitCounter counter{cable};
    std::shared_ptr<sim::SimPpdev> ppdev = std::make_shared<sim::SimPpdev>(counter);
    sim::SimPortSystem jobClock{clock};
};

// One job over the Linux backend; Log, when given, receives the ppdev calls.
TJobRun RunLinuxJob(std::uint8_t Mode, const sim::ChipTiming& Timing, const std::vector<std::uint8_t>& Image,
                    std::vector<TLoggedCall>* Log) {
    TLinuxRig rig(Timing, Mode, Image);
    std::shared_ptr<LinuxOsCalls> os = rig.ppdev;
    if (Log != nullptr) os = std::make_shared<CallLogger>(rig.ppdev, *Log);
    LinuxPortSystem system(os, rig.ppdev->ProcRoot(), rig.ppdev->DevRoot());
    TLPTPort port(system);
    port.SetPortSelect(0x20);
    LPT = &port;
    DataReg = 0;
    MemoryJobFile file(Mode == WORK_MODE_WRITE ? Image : std::vector<std::uint8_t>{});
    std::atomic<bool> stop{false};

    TJobRun r;
    const double w0 = bench::NowSeconds();
    r.end = RunChipJob(Mode, file, stop, rig.jobClock, {});
    r.wallS = bench::NowSeconds() - w0;
    LPT = nullptr;
    r.accesses = rig.ppdev->RegisterCalls();
    r.bits = rig.counter.Bits();
    r.simUs = rig.clock.NowUs();
    r.faults = rig.chip.Faults().size();
    r.dataRight = Mode == WORK_MODE_READ ? file.Bytes() == Image
                                         : std::equal(Image.begin(), Image.end(), rig.chip.Memory().begin());
    return r;
}

// The logged calls straight into a fresh stand-in through its OS-call interface, as the backend
// makes them; the job's one Sleep is the simulated clock's jump before the first command.
TJobRun Replay(std::uint8_t Mode, const sim::ChipTiming& Timing, const std::vector<std::uint8_t>& Image,
               const std::vector<TLoggedCall>& Log) {
    TLinuxRig rig(Timing, Mode, Image);
    LinuxOsCalls& os = *rig.ppdev;
    const int fd = os.Open(rig.ppdev->DevRoot() + "/parport0", O_RDWR | O_CLOEXEC);
    rig.jobClock.Sleep(POWER_UP_DELAY_MS);
    TJobRun r;
    const double w0 = bench::NowSeconds();
    for (const TLoggedCall& c : Log) {
        unsigned char value = c.value;
        os.Ioctl(fd, kRequests[c.request], &value);
    }
    r.wallS = bench::NowSeconds() - w0;
    os.Close(fd);
    r.accesses = rig.ppdev->RegisterCalls();
    r.bits = rig.counter.Bits();
    r.simUs = rig.clock.NowUs();
    r.faults = rig.chip.Faults().size();
    r.dataRight = Mode == WORK_MODE_READ || std::equal(Image.begin(), Image.end(), rig.chip.Memory().begin());
    return r;
}

// Our code and the stand-in, per register access, over Runs interleaved pairs (job, replay).
struct TStackFigures {
    TJobRun job;  // the untimed logging run's outcome and counts
    bool replayMatches = false;
    bench::TTimes jobS, replayS, oursNs, standInNs;
};

TStackFigures MeasureStack(std::uint8_t Mode, const sim::ChipTiming& Timing, const std::vector<std::uint8_t>& Image,
                           int Runs) {
    TStackFigures f;
    std::vector<TLoggedCall> log;
    log.reserve(60'000'000);
    f.job = RunLinuxJob(Mode, Timing, Image, &log);
    std::vector<double> job, replay, ours, standIn;
    f.replayMatches = true;
    for (int i = 0; i < Runs; ++i) {
        const TJobRun j = RunLinuxJob(Mode, Timing, Image, nullptr);
        const TJobRun p = Replay(Mode, Timing, Image, log);
        f.replayMatches = f.replayMatches && j.dataRight && p.dataRight && p.accesses == j.accesses &&
                          p.bits == j.bits && p.simUs == j.simUs && p.faults == j.faults &&
                          j.accesses == f.job.accesses;
        job.push_back(j.wallS);
        replay.push_back(p.wallS);
        ours.push_back((j.wallS - p.wallS) * 1e9 / static_cast<double>(j.accesses));
        standIn.push_back(p.wallS * 1e9 / static_cast<double>(j.accesses));
    }
    f.jobS = bench::Summarize(job);
    f.replayS = bench::Summarize(replay);
    f.oursNs = bench::Summarize(ours);
    f.standInNs = bench::Summarize(standIn);
    return f;
}

// One cheap system call: an ioctl on /dev/null (which refuses it), best of a few batches.
double SystemCallNs() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    constexpr int kCalls = 200'000;
    double best = 1e9;
    for (int batch = 0; batch < 7; ++batch) {
        int n = 0;
        const double t0 = bench::NowSeconds();
        for (int i = 0; i < kCalls; ++i) ::ioctl(fd, FIONREAD, &n);
        best = std::min(best, (bench::NowSeconds() - t0) * 1e9 / kCalls);
    }
    ::close(fd);
    return best;
}

const char* OutcomeText(JobOutcome O) {
    switch (O) {
        case JobOutcome::Complete:
            return "complete";
        case JobOutcome::Stopped:
            return "stopped";
        case JobOutcome::ChipNotReady:
            return "chip not ready";
        case JobOutcome::FileWriteError:
            return "file write error";
        case JobOutcome::FileReadError:
            return "file read error";
    }
    return "?";
}

void PrintRow(const char* Name, double Write, double Read, const char* Format) {
    std::printf("  %-52s", Name);
    std::printf(Format, Write);
    std::printf(Format, Read);
    std::printf("\n");
}

// The median of the rounds and, in brackets, the lowest and the highest.
void PrintSpreadRow(const char* Name, const bench::TTimes& Write, const bench::TTimes& Read, int Decimals) {
    std::printf("  %-52s", Name);
    for (const bench::TTimes* t : {&Write, &Read}) {
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.*f (%.*f-%.*f)", Decimals, t->median, Decimals, t->best, Decimals,
                      t->worst);
        std::printf("%24s", cell);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    bench::PrintMachine();
    const std::vector<std::uint8_t> image = TestImage();

    // A chip that is never busy reads as no chip at all to the job (the ready line never goes
    // low), so the shortest busy time the job takes for a chip is one poll: 2 us.
    sim::ChipTiming fast = sim::SimRig::NoWaits();
    if (RunLinuxJob(WORK_MODE_WRITE, fast, image, nullptr).end.outcome == JobOutcome::ChipNotReady) {
        std::printf(
            "note: with busy times 0 the job ends with \"%s\" (a chip that is never busy looks like\n"
            "      no chip); the overhead runs use 2 us busy times, the shortest the job accepts\n",
            OutcomeText(JobOutcome::ChipNotReady));
        fast = sim::ChipTiming{2, 2, 2, 0};
    }
    constexpr int kRuns = 9;
    const TStackFigures w = MeasureStack(WORK_MODE_WRITE, fast, image, kRuns);
    const TStackFigures r = MeasureStack(WORK_MODE_READ, fast, image, kRuns);
    const double syscallNs = SystemCallNs();

    std::printf(
        "\nChip jobs over the Linux backend: TxByte/RxByte -> TLPTPort -> LinuxPortSystem -> ppdev calls,\n"
        "served in process by a stand-in that drives the simulated cable and chip; chip busy times\n"
        "%llu/%llu/%llu us (0x53/0x83/0x81), full image, every page holding data; %d rounds of each job,\n"
        "each run followed by a replay of its ppdev calls straight into the stand-in\n",
        static_cast<unsigned long long>(fast.pageToBufferUs), static_cast<unsigned long long>(fast.eraseAndProgramUs),
        static_cast<unsigned long long>(fast.pageEraseUs), kRuns);
    std::printf("  %-52s%24s%24s\n", "", "write", "read");
    std::printf("  %-52s%24s%24s\n", "outcome", OutcomeText(w.job.end.outcome), OutcomeText(r.job.end.outcome));
    PrintRow("pages done", w.job.end.pagesDone, r.job.end.pagesDone, "%24.0f");
    std::printf("  %-52s%24s%24s\n", "data right (chip / file equals the image)", w.job.dataRight ? "yes" : "NO",
                r.job.dataRight ? "yes" : "NO");
    std::printf("  %-52s%24s%24s\n", "replay made the same accesses, bits, time, data", w.replayMatches ? "yes" : "NO",
                r.replayMatches ? "yes" : "NO");
    PrintRow("chip protocol faults", static_cast<double>(w.job.faults), static_cast<double>(r.job.faults), "%24.0f");
    PrintRow("register accesses per job", static_cast<double>(w.job.accesses), static_cast<double>(r.job.accesses),
             "%24.0f");
    PrintRow("register accesses per page", w.job.accesses / 4096.0, r.job.accesses / 4096.0, "%24.1f");
    PrintRow("bits clocked per job", static_cast<double>(w.job.bits), static_cast<double>(r.job.bits), "%24.0f");
    std::printf("  median of the %d rounds (lowest-highest):\n", kRuns);
    PrintSpreadRow("wall time of the job, s", w.jobS, r.jobS, 3);
    PrintSpreadRow("  of which the stand-in (replay), s", w.replayS, r.replayS, 3);
    PrintSpreadRow("stand-in per register access, ns", w.standInNs, r.standInNs, 1);
    PrintSpreadRow("our code per register access, ns", w.oursNs, r.oursNs, 1);
    constexpr double kGoalNs = 8;
    std::printf("  %-52s%24s%24s\n", "  goal: at most 8 ns, on the median",
                w.oursNs.median <= kGoalNs ? "met" : "MISSED", r.oursNs.median <= kGoalNs ? "met" : "MISSED");
    PrintRow("one system call here (ioctl on /dev/null), ns", syscallNs, syscallNs, "%24.1f");
    PrintRow("our share of a real job (1 us + 1 call per access), %", w.oursNs.median * 100 / (1000 + syscallNs),
             r.oursNs.median * 100 / (1000 + syscallNs), "%24.2f");

    // The same jobs with the chip's realistic busy times, on simulated time.
    const sim::ChipTiming real{};
    const TJobRun wr = RunJob(WORK_MODE_WRITE, real, image);
    const TJobRun rr = RunJob(WORK_MODE_READ, real, image);
    std::printf(
        "\nOn real hardware as the simulator counts it: 1 us per register access, Sleep as asked,\n"
        "chip busy %llu/%llu/%llu us (0x53/0x83/0x81), power-up %llu us\n",
        static_cast<unsigned long long>(real.pageToBufferUs), static_cast<unsigned long long>(real.eraseAndProgramUs),
        static_cast<unsigned long long>(real.pageEraseUs), static_cast<unsigned long long>(real.powerUpUs));
    std::printf("  %-52s%14s%14s\n", "", "write", "read");
    std::printf("  %-52s%14s%14s\n", "outcome", OutcomeText(wr.end.outcome), OutcomeText(rr.end.outcome));
    PrintRow("register accesses per job (ready polls included)", static_cast<double>(wr.accesses),
             static_cast<double>(rr.accesses), "%14.0f");
    PrintRow("simulated job time, s", wr.simUs / 1e6, rr.simUs / 1e6, "%14.2f");
    PrintRow("  of which the power-up delay (Sleep), s", POWER_UP_DELAY_MS / 1e3, POWER_UP_DELAY_MS / 1e3, "%14.2f");
    PrintRow("  chip busy (operations + power-up), s", wr.busyUs / 1e6, rr.busyUs / 1e6, "%14.2f");
    const double wFloor = 3.0 * static_cast<double>(w.job.bits) / 1e6;
    const double rFloor = 3.0 * static_cast<double>(r.job.bits) / 1e6;
    PrintRow("floor: 3 accesses per bit clocked, s", wFloor, rFloor, "%14.2f");
    PrintRow("floor + chip busy + power-up delay, s",
             wFloor + (wr.busyUs - real.powerUpUs) / 1e6 + POWER_UP_DELAY_MS / 1e3,
             rFloor + (rr.busyUs - real.powerUpUs) / 1e6 + POWER_UP_DELAY_MS / 1e3, "%14.2f");
    PrintRow("wall time of this run, s", wr.wallS, rr.wallS, "%14.3f");

    const bool ok = w.job.end.outcome == JobOutcome::Complete && r.job.end.outcome == JobOutcome::Complete &&
                    wr.end.outcome == JobOutcome::Complete && rr.end.outcome == JobOutcome::Complete &&
                    w.job.dataRight && r.job.dataRight && w.replayMatches && r.replayMatches && wr.dataRight &&
                    rr.dataRight;
    if (!ok) std::printf("\nA JOB DID NOT COMPLETE OR MOVED WRONG DATA: the figures above are not valid.\n");
    return ok ? 0 : 1;
}
