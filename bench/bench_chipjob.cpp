// Whole-chip jobs through the real job code over the simulated rig: the write of a full image and
// the read of the whole chip. The whole stack runs: RunChipJob -> TxByte/RxByte -> TLPTPort ->
// PortSystem -> simulated port, cable and chip.
//
// First with the chip never busy, which leaves only our own overhead: register accesses, wall
// time, nanoseconds per access. On real hardware one port access costs about 1 us, so the wall
// time per access says how much of a real job our code would add. Then again with the chip's
// busy times at their realistic defaults on simulated time (1 us per access, Sleep advancing
// it): what the job takes on real hardware, beside the floor of this cable (three register
// accesses for every bit clocked).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchUtil.h"
#include "programmer/core/ChipJob.h"
#include "programmer/sim/SimRig.h"
#include "programmer/core/TxRxSPI.h"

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
    std::printf("  %-46s", Name);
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
    TJobRun w = RunJob(WORK_MODE_WRITE, fast, image);
    if (w.End.outcome == JobOutcome::ChipNotReady) {
        std::printf(
            "note: with busy times 0 the job ends with \"%s\" (a chip that is never busy looks like\n"
            "      no chip); the overhead runs use 2 us busy times, the shortest the job accepts\n",
            OutcomeText(w.End.outcome));
        fast = sim::ChipTiming{2, 2, 2, 0};
        w = RunJob(WORK_MODE_WRITE, fast, image);
    }
    const TJobRun r = RunJob(WORK_MODE_READ, fast, image);

    std::printf(
        "\nChip jobs, chip busy times %llu/%llu/%llu us (0x53/0x83/0x81), full image, every page holding data\n",
        static_cast<unsigned long long>(fast.pageToBufferUs), static_cast<unsigned long long>(fast.eraseAndProgramUs),
        static_cast<unsigned long long>(fast.pageEraseUs));
    std::printf("  %-46s%16s%16s\n", "", "write", "read");
    std::printf("  %-46s%16s%16s\n", "outcome", OutcomeText(w.End.outcome), OutcomeText(r.End.outcome));
    PrintRow("pages done", w.End.pagesDone, r.End.pagesDone, "%16.0f");
    std::printf("  %-46s%16s%16s\n", "data right (chip / file equals the image)", w.DataRight ? "yes" : "NO",
                r.DataRight ? "yes" : "NO");
    PrintRow("chip protocol faults", static_cast<double>(w.Faults), static_cast<double>(r.Faults), "%16.0f");
    PrintRow("register accesses per job", static_cast<double>(w.Accesses), static_cast<double>(r.Accesses), "%16.0f");
    PrintRow("register accesses per page", w.Accesses / 4096.0, r.Accesses / 4096.0, "%16.1f");
    PrintRow("bits clocked per job", static_cast<double>(w.Bits), static_cast<double>(r.Bits), "%16.0f");
    PrintRow("wall time, s", w.WallS, r.WallS, "%16.3f");
    PrintRow("wall time per register access, ns", w.WallS * 1e9 / w.Accesses, r.WallS * 1e9 / r.Accesses, "%16.1f");
    PrintRow("that against 1 us per real port access, %", w.WallS * 1e9 / w.Accesses / 10,
             r.WallS * 1e9 / r.Accesses / 10, "%16.2f");

    // The same jobs with the chip's realistic busy times, on simulated time.
    const sim::ChipTiming real{};
    const TJobRun wr = RunJob(WORK_MODE_WRITE, real, image);
    const TJobRun rr = RunJob(WORK_MODE_READ, real, image);
    std::printf(
        "\nOn real hardware as the simulator counts it: 1 us per register access, Sleep as asked,\n"
        "chip busy %llu/%llu/%llu us (0x53/0x83/0x81), power-up %llu us\n",
        static_cast<unsigned long long>(real.pageToBufferUs), static_cast<unsigned long long>(real.eraseAndProgramUs),
        static_cast<unsigned long long>(real.pageEraseUs), static_cast<unsigned long long>(real.powerUpUs));
    std::printf("  %-46s%16s%16s\n", "", "write", "read");
    std::printf("  %-46s%16s%16s\n", "outcome", OutcomeText(wr.End.outcome), OutcomeText(rr.End.outcome));
    PrintRow("register accesses per job (ready polls included)", static_cast<double>(wr.Accesses),
             static_cast<double>(rr.Accesses), "%16.0f");
    PrintRow("simulated job time, s", wr.SimUs / 1e6, rr.SimUs / 1e6, "%16.2f");
    PrintRow("  of which the power-up delay (Sleep), s", kPowerUpDelayMs / 1e3, kPowerUpDelayMs / 1e3, "%16.2f");
    PrintRow("  chip busy (operations + power-up), s", wr.BusyUs / 1e6, rr.BusyUs / 1e6, "%16.2f");
    const double wFloor = 3.0 * static_cast<double>(w.Bits) / 1e6;
    const double rFloor = 3.0 * static_cast<double>(r.Bits) / 1e6;
    PrintRow("floor: 3 accesses per bit clocked, s", wFloor, rFloor, "%16.2f");
    PrintRow("floor + chip busy + power-up delay, s",
             wFloor + (wr.BusyUs - real.powerUpUs) / 1e6 + kPowerUpDelayMs / 1e3,
             rFloor + (rr.BusyUs - real.powerUpUs) / 1e6 + kPowerUpDelayMs / 1e3, "%16.2f");
    PrintRow("wall time of this run, s", wr.WallS, rr.WallS, "%16.3f");

    const bool ok = w.End.outcome == JobOutcome::Complete && r.End.outcome == JobOutcome::Complete &&
                    wr.End.outcome == JobOutcome::Complete && rr.End.outcome == JobOutcome::Complete && w.DataRight &&
                    r.DataRight && wr.DataRight && rr.DataRight;
    if (!ok) std::printf("\nA JOB DID NOT COMPLETE OR MOVED WRONG DATA: the figures above are not valid.\n");
    return ok ? 0 : 1;
}
