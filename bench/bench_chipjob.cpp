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
    explicit MemoryJobFile(std::vector<std::uint8_t> Bytes = {}) : Bytes_(std::move(Bytes)) {}
    long Read(std::uint8_t* Buf, std::size_t N) override {
        const std::size_t k = std::min(N, Bytes_.size() - Pos_);
        std::memcpy(Buf, Bytes_.data() + Pos_, k);
        Pos_ += k;
        return static_cast<long>(k);
    }
    bool Write(const std::uint8_t* Buf, std::size_t N) override {
        Bytes_.insert(Bytes_.end(), Buf, Buf + N);
        return true;
    }
    bool Close() override { return true; }
    const std::vector<std::uint8_t>& Bytes() const { return Bytes_; }

  private:
    std::vector<std::uint8_t> Bytes_;
    std::size_t Pos_ = 0;
};

// Sits between the port and the cable and counts the bits clocked into or out of the chip: rising
// edges of SCK (data bit 1) while CS (data bit 0) is low.
class BitCounter : public sim::PortHardware {
  public:
    explicit BitCounter(sim::PortHardware& Inner) : Inner_(Inner) {}
    std::uint8_t ReadRegister(int Reg) override { return Inner_.ReadRegister(Reg); }
    void WriteRegister(int Reg, std::uint8_t Value) override {
        if (Reg == 0) {
            if ((Last_ & 2) == 0 && (Value & 2) != 0 && (Value & 1) == 0) ++Bits_;
            Last_ = Value;
        }
        Inner_.WriteRegister(Reg, Value);
    }
    std::uint64_t Bits() const { return Bits_; }

  private:
    sim::PortHardware& Inner_;
    std::uint8_t Last_ = 0;
    std::uint64_t Bits_ = 0;
};

struct TJobRun {
    JobEnd End;
    std::uint64_t Accesses = 0;
    std::uint64_t Bits = 0;
    double WallS = 0;
    std::uint64_t SimUs = 0;
    std::uint64_t BusyUs = 0;  // the chip's operations and power-up at the timing used
    std::size_t Faults = 0;
    bool DataRight = false;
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
    r.End = RunChipJob(Mode, file, stop, rig.system, {});
    r.WallS = bench::NowSeconds() - w0;
    r.SimUs = rig.clock.NowUs() - t0;
    r.Accesses = rig.system.RegisterAccesses() - a0;
    r.Bits = counter.Bits();
    r.BusyUs = Timing.powerUpUs + rig.chip.TotalPrograms() * Timing.eraseAndProgramUs +
               rig.chip.TotalErases() * Timing.pageEraseUs + rig.chip.TotalPageToBuffer() * Timing.pageToBufferUs;
    r.Faults = rig.chip.Faults().size();
    if (Mode == WORK_MODE_READ) {
        r.DataRight = file.Bytes() == Image;
    } else {
        r.DataRight = std::equal(Image.begin(), Image.end(), rig.chip.Memory().begin());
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
    std::uint8_t Request;
    std::uint8_t Value;
};

// Passes every call on to the stand-in and logs the ioctls (request and byte written), for the
// replay. Used only in an untimed run.
class CallLogger : public LinuxOsCalls {
  public:
    CallLogger(std::shared_ptr<sim::SimPpdev> Inner, std::vector<TLoggedCall>& Log)
        : Inner_(std::move(Inner)), Log_(Log) {}
    int Open(const std::string& Path, int Flags) override { return Inner_->Open(Path, Flags); }
    int Close(int Fd) override { return Inner_->Close(Fd); }
    int Ioctl(int Fd, unsigned long Request, void* Arg) override {
        const bool hasByte = Request != PPEXCL && Request != PPCLAIM && Request != PPRELEASE;
        Log_.push_back({RequestIndex(Request), hasByte ? *static_cast<unsigned char*>(Arg) : std::uint8_t{0}});
        return Inner_->Ioctl(Fd, Request, Arg);
    }

  private:
    std::shared_ptr<sim::SimPpdev> Inner_;
    std::vector<TLoggedCall>& Log_;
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
    r.End = RunChipJob(Mode, file, stop, rig.jobClock, {});
    r.WallS = bench::NowSeconds() - w0;
    LPT = nullptr;
    r.Accesses = rig.ppdev->RegisterCalls();
    r.Bits = rig.counter.Bits();
    r.SimUs = rig.clock.NowUs();
    r.Faults = rig.chip.Faults().size();
    r.DataRight = Mode == WORK_MODE_READ ? file.Bytes() == Image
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
    rig.jobClock.Sleep(kPowerUpDelayMs);
    TJobRun r;
    const double w0 = bench::NowSeconds();
    for (const TLoggedCall& c : Log) {
        unsigned char value = c.Value;
        os.Ioctl(fd, kRequests[c.Request], &value);
    }
    r.WallS = bench::NowSeconds() - w0;
    os.Close(fd);
    r.Accesses = rig.ppdev->RegisterCalls();
    r.Bits = rig.counter.Bits();
    r.SimUs = rig.clock.NowUs();
    r.Faults = rig.chip.Faults().size();
    r.DataRight = Mode == WORK_MODE_READ || std::equal(Image.begin(), Image.end(), rig.chip.Memory().begin());
    return r;
}

// Our code and the stand-in, per register access, over Runs interleaved pairs (job, replay).
struct TStackFigures {
    TJobRun Job;  // the untimed logging run's outcome and counts
    bool ReplayMatches = false;
    bench::TTimes JobS, ReplayS, OursNs, StandInNs;
};

TStackFigures MeasureStack(std::uint8_t Mode, const sim::ChipTiming& Timing, const std::vector<std::uint8_t>& Image,
                           int Runs) {
    TStackFigures f;
    std::vector<TLoggedCall> log;
    log.reserve(60'000'000);
    f.Job = RunLinuxJob(Mode, Timing, Image, &log);
    std::vector<double> job, replay, ours, standIn;
    f.ReplayMatches = true;
    for (int i = 0; i < Runs; ++i) {
        const TJobRun j = RunLinuxJob(Mode, Timing, Image, nullptr);
        const TJobRun p = Replay(Mode, Timing, Image, log);
        f.ReplayMatches = f.ReplayMatches && j.DataRight && p.DataRight && p.Accesses == j.Accesses &&
                          p.Bits == j.Bits && p.SimUs == j.SimUs && p.Faults == j.Faults &&
                          j.Accesses == f.Job.Accesses;
        job.push_back(j.WallS);
        replay.push_back(p.WallS);
        ours.push_back((j.WallS - p.WallS) * 1e9 / static_cast<double>(j.Accesses));
        standIn.push_back(p.WallS * 1e9 / static_cast<double>(j.Accesses));
    }
    f.JobS = bench::Summarize(job);
    f.ReplayS = bench::Summarize(replay);
    f.OursNs = bench::Summarize(ours);
    f.StandInNs = bench::Summarize(standIn);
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

}  // namespace

int main() {
    bench::PrintMachine();
    const std::vector<std::uint8_t> image = TestImage();

    // A chip that is never busy reads as no chip at all to the job (the ready line never goes
    // low), so the shortest busy time the job takes for a chip is one poll: 2 us.
    sim::ChipTiming fast = sim::SimRig::NoWaits();
    if (RunLinuxJob(WORK_MODE_WRITE, fast, image, nullptr).End.outcome == JobOutcome::ChipNotReady) {
        std::printf(
            "note: with busy times 0 the job ends with \"%s\" (a chip that is never busy looks like\n"
            "      no chip); the overhead runs use 2 us busy times, the shortest the job accepts\n",
            OutcomeText(JobOutcome::ChipNotReady));
        fast = sim::ChipTiming{2, 2, 2, 0};
    }
    constexpr int kRuns = 5;
    const TStackFigures w = MeasureStack(WORK_MODE_WRITE, fast, image, kRuns);
    const TStackFigures r = MeasureStack(WORK_MODE_READ, fast, image, kRuns);
    const double syscallNs = SystemCallNs();

    std::printf(
        "\nChip jobs over the Linux backend: TxByte/RxByte -> TLPTPort -> LinuxPortSystem -> ppdev calls,\n"
        "served in process by a stand-in that drives the simulated cable and chip; chip busy times\n"
        "%llu/%llu/%llu us (0x53/0x83/0x81), full image, every page holding data; %d runs of each job,\n"
        "each followed by a replay of its ppdev calls straight into the stand-in\n",
        static_cast<unsigned long long>(fast.pageToBufferUs), static_cast<unsigned long long>(fast.eraseAndProgramUs),
        static_cast<unsigned long long>(fast.pageEraseUs), kRuns);
    std::printf("  %-52s%14s%14s\n", "", "write", "read");
    std::printf("  %-52s%14s%14s\n", "outcome", OutcomeText(w.Job.End.outcome), OutcomeText(r.Job.End.outcome));
    PrintRow("pages done", w.Job.End.pagesDone, r.Job.End.pagesDone, "%14.0f");
    std::printf("  %-52s%14s%14s\n", "data right (chip / file equals the image)", w.Job.DataRight ? "yes" : "NO",
                r.Job.DataRight ? "yes" : "NO");
    std::printf("  %-52s%14s%14s\n", "replay made the same accesses, bits, time, data", w.ReplayMatches ? "yes" : "NO",
                r.ReplayMatches ? "yes" : "NO");
    PrintRow("chip protocol faults", static_cast<double>(w.Job.Faults), static_cast<double>(r.Job.Faults), "%14.0f");
    PrintRow("register accesses per job", static_cast<double>(w.Job.Accesses), static_cast<double>(r.Job.Accesses),
             "%14.0f");
    PrintRow("register accesses per page", w.Job.Accesses / 4096.0, r.Job.Accesses / 4096.0, "%14.1f");
    PrintRow("bits clocked per job", static_cast<double>(w.Job.Bits), static_cast<double>(r.Job.Bits), "%14.0f");
    PrintRow("wall time of the job, s, best", w.JobS.Best, r.JobS.Best, "%14.3f");
    PrintRow("  of which the stand-in (replay), s, best", w.ReplayS.Best, r.ReplayS.Best, "%14.3f");
    PrintRow("stand-in per register access, ns, best", w.StandInNs.Best, r.StandInNs.Best, "%14.1f");
    PrintRow("our code per register access, ns, best", w.OursNs.Best, r.OursNs.Best, "%14.1f");
    PrintRow("our code per register access, ns, median", w.OursNs.Median, r.OursNs.Median, "%14.1f");
    PrintRow("  goal: at most 8 ns", 8, 8, "%14.0f");
    PrintRow("one system call here (ioctl on /dev/null), ns", syscallNs, syscallNs, "%14.1f");
    PrintRow("our share of a real job (1 us + 1 call per access), %", w.OursNs.Median * 100 / (1000 + syscallNs),
             r.OursNs.Median * 100 / (1000 + syscallNs), "%14.2f");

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
    std::printf("  %-52s%14s%14s\n", "outcome", OutcomeText(wr.End.outcome), OutcomeText(rr.End.outcome));
    PrintRow("register accesses per job (ready polls included)", static_cast<double>(wr.Accesses),
             static_cast<double>(rr.Accesses), "%14.0f");
    PrintRow("simulated job time, s", wr.SimUs / 1e6, rr.SimUs / 1e6, "%14.2f");
    PrintRow("  of which the power-up delay (Sleep), s", kPowerUpDelayMs / 1e3, kPowerUpDelayMs / 1e3, "%14.2f");
    PrintRow("  chip busy (operations + power-up), s", wr.BusyUs / 1e6, rr.BusyUs / 1e6, "%14.2f");
    const double wFloor = 3.0 * static_cast<double>(w.Job.Bits) / 1e6;
    const double rFloor = 3.0 * static_cast<double>(r.Job.Bits) / 1e6;
    PrintRow("floor: 3 accesses per bit clocked, s", wFloor, rFloor, "%14.2f");
    PrintRow("floor + chip busy + power-up delay, s",
             wFloor + (wr.BusyUs - real.powerUpUs) / 1e6 + kPowerUpDelayMs / 1e3,
             rFloor + (rr.BusyUs - real.powerUpUs) / 1e6 + kPowerUpDelayMs / 1e3, "%14.2f");
    PrintRow("wall time of this run, s", wr.WallS, rr.WallS, "%14.3f");

    const bool ok = w.Job.End.outcome == JobOutcome::Complete && r.Job.End.outcome == JobOutcome::Complete &&
                    wr.End.outcome == JobOutcome::Complete && rr.End.outcome == JobOutcome::Complete &&
                    w.Job.DataRight && r.Job.DataRight && w.ReplayMatches && r.ReplayMatches && wr.DataRight &&
                    rr.DataRight;
    if (!ok) std::printf("\nA JOB DID NOT COMPLETE OR MOVED WRONG DATA: the figures above are not valid.\n");
    return ok ? 0 : 1;
}
