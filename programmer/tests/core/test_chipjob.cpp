// The chip read and write jobs over the simulated cable and AT45DB161B.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "programmer/core/ChipJob.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimRig.h"
#include "programmer/tests/TestBytes.h"

using namespace kemrup;
using kemrup::sim::ChipTiming;
using kemrup::sim::SimRig;
using kemrup::testing::Bytes;
using kemrup::testing::Pattern;

namespace {

// The job file in memory: reads from `data`, appends to it; a read or write
// can be made to fail from a given call on.
class MemFile : public JobFile {
  public:
    // Reads and writes share `data`: reads consume it from `pos`, writes append after its end, so
    // a file for reading starts with its content and one for writing starts empty.
    explicit MemFile(Bytes D = {}) : data(std::move(D)) {}

    // Returns the number of bytes copied, 0 once `pos` has reached the end of `data`, or -1 on a
    // failing call; with failReadAt = 2 the first two calls work and every later one fails.
    long Read(std::uint8_t* Buf, std::size_t N) override {
        // `reads` is counted only when a failure point is set, because the && stops before the
        // increment otherwise.
        if (failReadAt >= 0 && reads++ >= failReadAt) return -1;
        // `pos` never passes data.size(), since it only ever grows by this minimum, so the
        // subtraction cannot wrap.
        const std::size_t k = std::min(N, data.size() - pos);
        std::copy_n(data.begin() + static_cast<long>(pos), k, Buf);
        pos += k;
        return static_cast<long>(k);
    }
    bool Write(const std::uint8_t* Buf, std::size_t N) override {
        // Counted like Read: with failWriteAt = 3 three writes are stored, and the fourth and
        // later ones return false without touching `data`.
        if (failWriteAt >= 0 && writes++ >= failWriteAt) return false;
        data.insert(data.end(), Buf, Buf + N);
        return true;
    }
    bool Close() override {
        // Counted so that a test can check that the job closes its file exactly once.
        ++closes;
        return true;
    }

    Bytes data;
    std::size_t pos = 0;
    // -1 means the call never fails.
    int failReadAt = -1, failWriteAt = -1;
    int reads = 0, writes = 0, closes = 0;
};

// Busy times short enough for whole-chip jobs, still long enough that the
// ready line reads busy after every command that makes the chip busy.
ChipTiming ShortTiming() { return ChipTiming{5, 30, 20, 20000}; }

template <class RigType>
Bytes ChipMemory(RigType& Rig) {
    // Copies the simulated chip's whole memory, so it can be compared with an image or cut into
    // pages.
    return Bytes(Rig.chip.Memory().begin(), Rig.chip.Memory().end());
}

Bytes PageOf(const Bytes& Image, int Page) {
    // Bytes Page * PAGE_SIZE up to (Page + 1) * PAGE_SIZE of Image; the cast makes the offset a
    // signed iterator distance.
    return Bytes(Image.begin() + Page * static_cast<long>(PAGE_SIZE),
                 Image.begin() + (Page + 1) * static_cast<long>(PAGE_SIZE));
}

// What a job reported, in order.
struct Recorder {
    // Each report as text, in the order the job made it; the ordering test compares the whole
    // list.
    std::vector<std::string> events;
    std::vector<JobEnd> ends;
    std::function<void(int)> onPage;
    std::function<void()> onMaximum;
    std::function<bool()> powerPin;
    // Power state sampled inside the end report, so a test can tell that power went off before
    // that report and not after it.
    bool poweredAtEnd = true;
    // Stop flag sampled inside the end report, to check when the job clears it.
    bool stopFlagAtEnd = false;
    std::atomic<bool>* stop = nullptr;

    JobReports Reports() {
        JobReports r;
        r.progress = [this](int V) { events.push_back("progress " + std::to_string(V)); };
        r.maximum = [this](int V) {
            events.push_back("maximum " + std::to_string(V));
            if (onMaximum) onMaximum();
        };
        r.page = [this](int P) {
            // Only pages 0 to 2 and 4094, 4095 are logged, which keeps the list short for a
            // 4096-page job; onPage still sees every page.
            if (P < 3 || P > 4093) events.push_back("page " + std::to_string(P));
            if (onPage) onPage(P);
        };
        r.end = [this](const JobEnd& E) {
            events.push_back("end");
            ends.push_back(E);
            if (powerPin) poweredAtEnd = powerPin();
            if (stop != nullptr) stopFlagAtEnd = stop->load();
        };
        return r;
    }
};

// Runs a job on a rig and checks the state that the job leaves behind.
class ChipJobTest : public ::testing::Test {
  protected:
    template <class RigType>
    JobEnd Run(std::uint8_t Mode, JobFile& File, RigType& Rig) {
        // Bit 0 of the cable's control pins is read as chip power: powered when set.
        rec_.powerPin = [&Rig] { return (Rig.cable.ControlPins() & 0x01) != 0; };
        rec_.stop = &stop_;
        // Every job run through the fixture shares stop_, so a test stops a job by setting it from
        // a report.
        return RunChipJob(Mode, File, stop_, Rig.system, rec_.Reports());
    }
    template <class RigType>
    void ExpectCleanEnd(RigType& Rig, const MemFile& File) {
        EXPECT_EQ(Rig.cable.ControlPins() & 0x01, 0) << "chip power left on";
        EXPECT_FALSE(rec_.poweredAtEnd) << "the chip must be off before the end report";
        EXPECT_EQ(Rig.cable.DataPins(), 0x00);
        EXPECT_EQ(File.closes, 1);
        EXPECT_EQ(rec_.ends.size(), 1u);
        EXPECT_FALSE(stop_.load());
        // The message calling front() is built only when the check fails, that is, only when
        // Faults() is not empty.
        EXPECT_TRUE(Rig.chip.Faults().empty()) << sim::Describe(Rig.chip.Faults().front());
    }

    std::atomic<bool> stop_{false};
    Recorder rec_;
};

}  // namespace

// ---------------------------------------------------------------------------

struct AddressCase {
    int page;
    std::uint8_t b0, b1, b2;
};

class PageAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PageAddressTest, BytesOfPage) {
    const auto c = GetParam();
    // The cases fit page * 1024 laid out big-endian over three bytes: page 1 gives 0x000400, page
    // 64 gives 0x010000 and page 4095 gives 0x3FFC00.
    const PageAddress a = PageAddressBytes(c.page);
    EXPECT_EQ(a.b[0], c.b0);
    EXPECT_EQ(a.b[1], c.b1);
    EXPECT_EQ(a.b[2], c.b2);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageAddressTest,
                         ::testing::Values(AddressCase{0, 0x00, 0x00, 0x00}, AddressCase{1, 0x00, 0x04, 0x00},
                                           AddressCase{64, 0x01, 0x00, 0x00}, AddressCase{4095, 0x3F, 0xFC, 0x00}));

// ---------------------------------------------------------------------------

TEST_F(ChipJobTest, WriteThenReadGivesTheFileBack) {
    // One rig serves both jobs, so the read sees what the write left on the chip.
    SimRig rig(ShortTiming(), SimRig::Route::PortInstructions);
    const Bytes image = Pattern(IMAGE_SIZE);
    MemFile in(image);
    const JobEnd w = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(w.outcome, JobOutcome::Complete);
    EXPECT_EQ(w.pagesDone, PAGE_COUNT);
    ExpectCleanEnd(rig, in);
    // Page p of the file in chip page p.
    EXPECT_TRUE(ChipMemory(rig) == image);
    // Every page is programmed and none erased, so the pattern is expected to have no page that is
    // all 0xFF.
    EXPECT_EQ(rig.chip.TotalPrograms(), PAGE_COUNT);
    EXPECT_EQ(rig.chip.TotalErases(), 0);

    // A fresh Recorder, so the read job's events and end reports are checked on their own.
    rec_ = Recorder{};
    MemFile out;
    const JobEnd r = Run(WORK_MODE_READ, out, rig);
    EXPECT_EQ(r.outcome, JobOutcome::Complete);
    EXPECT_EQ(r.pagesDone, PAGE_COUNT);
    ExpectCleanEnd(rig, out);
    ASSERT_EQ(out.data.size(), IMAGE_SIZE);
    EXPECT_TRUE(out.data == image);
}

TEST_F(ChipJobTest, ReadJobOverAPrefilledChip) {
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);  // realistic busy times
    const Bytes image = Pattern(IMAGE_SIZE, 7);
    std::copy(image.begin(), image.end(), rig.chip.Memory().begin());
    MemFile out;
    const JobEnd r = Run(WORK_MODE_READ, out, rig);
    EXPECT_EQ(r.outcome, JobOutcome::Complete);
    ExpectCleanEnd(rig, out);
    EXPECT_TRUE(out.data == image);
    // A read job must neither program nor erase.
    EXPECT_EQ(rig.chip.TotalPrograms() + rig.chip.TotalErases(), 0);
    // Each sampled page (the first, the second, page 64 and the last) is moved into the chip's
    // buffer exactly once.
    for (int p : {0, 1, 64, 4095}) EXPECT_EQ(rig.chip.PageToBufferCount(p), 1) << p;
}

TEST_F(ChipJobTest, ReportsComeInOrderAroundPowerAndFile) {
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);  // realistic busy times
    bool poweredAtMaximum = false;
    std::uint64_t usAtMaximum = 0;
    // Sampled inside the maximum report: the chip must already be powered, and the sim clock must
    // show that the half-second power-up wait has passed.
    rec_.onMaximum = [&] {
        poweredAtMaximum = rig.cable.ChipPowered();
        usAtMaximum = rig.clock.NowUs();
    };
    MemFile in;  // empty: every page blank
    const JobEnd e = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(e.outcome, JobOutcome::Complete);
    // Progress 0 and the maximum come before any page; then come the pages that Recorder logs,
    // then the end.
    const std::vector<std::string> expected{"progress 0", "maximum 4095", "page 0",    "page 1",
                                            "page 2",     "page 4094",    "page 4095", "end"};
    EXPECT_EQ(rec_.events, expected);
    EXPECT_TRUE(poweredAtMaximum);
    EXPECT_GE(usAtMaximum, 500'000u);
    ExpectCleanEnd(rig, in);
}

TEST_F(ChipJobTest, BlankPagesAreErasedAndNeverProgrammed) {
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);  // realistic busy times
    // Memory starts at 0x00, so a page reads 0xFF afterwards only if the job erased it or wrote
    // 0xFF to it.
    std::fill(rig.chip.Memory().begin(), rig.chip.Memory().end(), std::uint8_t{0x00});
    Bytes file = Pattern(5 * PAGE_SIZE);
    std::fill_n(file.begin() + PAGE_SIZE, PAGE_SIZE, std::uint8_t{0xFF});      // page 1: all 0xFF
    std::fill_n(file.begin() + 3 * PAGE_SIZE, PAGE_SIZE, std::uint8_t{0xFF});  // page 3: 527 x 0xFF ...
    file[3 * PAGE_SIZE + 200] = 0x12;                                          // ... and one other byte
    std::fill_n(file.begin() + 4 * PAGE_SIZE, PAGE_SIZE, std::uint8_t{0xFF});  // page 4: all 0xFF
    MemFile in(file);
    const JobEnd e = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(e.outcome, JobOutcome::Complete);
    ExpectCleanEnd(rig, in);

    // Pages 0, 2 and 3 hold other data, page 3 by a single byte, so each is programmed once and
    // never erased.
    for (int p : {0, 2, 3}) {
        EXPECT_EQ(rig.chip.ProgramCount(p), 1) << p;
        EXPECT_EQ(rig.chip.EraseCount(p), 0) << p;
    }
    for (int p : {1, 4, 5, 100, 4095}) {  // all 0xFF, or past the end of the file
        EXPECT_EQ(rig.chip.ProgramCount(p), 0) << p;
        EXPECT_EQ(rig.chip.EraseCount(p), 1) << p;
    }
    EXPECT_EQ(rig.chip.TotalPrograms(), 3);
    // Every page but the three with data is erased, including each page past the file's five.
    EXPECT_EQ(rig.chip.TotalErases(), PAGE_COUNT - 3);
    const Bytes mem = ChipMemory(rig);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), mem.begin()));
    EXPECT_TRUE(std::all_of(mem.begin() + static_cast<long>(file.size()), mem.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(ChipJobTest, ShortFileFillsItsLastPageWith0xFF) {
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);
    std::fill(rig.chip.Memory().begin(), rig.chip.Memory().end(), std::uint8_t{0x00});
    const Bytes file = Pattern(1000, 3);
    MemFile in(file);
    EXPECT_EQ(Run(WORK_MODE_WRITE, in, rig).outcome, JobOutcome::Complete);
    ExpectCleanEnd(rig, in);
    const Bytes mem = ChipMemory(rig);
    // With 528-byte pages, a 1000-byte file fills page 0 and 472 bytes of page 1.
    EXPECT_TRUE(PageOf(mem, 0) == Bytes(file.begin(), file.begin() + 528));
    Bytes page1(file.begin() + 528, file.end());
    page1.resize(PAGE_SIZE, 0xFF);  // 472 bytes, then 56 x 0xFF
    EXPECT_TRUE(PageOf(mem, 1) == page1);
    // Only the two pages that hold file data are programmed; page 2 onward counts as blank and
    // ends up 0xFF.
    EXPECT_EQ(rig.chip.TotalPrograms(), 2);
    EXPECT_TRUE(PageOf(mem, 2) == Bytes(PAGE_SIZE, 0xFF));
}

TEST_F(ChipJobTest, LongerFileWritesOnlyItsFirstPages) {
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);
    // All 0xFF, except the chip's last page and the three pages that lie past the chip's end.
    Bytes file(IMAGE_SIZE + 3 * PAGE_SIZE, 0xFF);
    const Bytes last = Pattern(PAGE_SIZE, 9);
    std::copy(last.begin(), last.end(), file.begin() + (PAGE_COUNT - 1) * static_cast<long>(PAGE_SIZE));
    std::fill(file.begin() + static_cast<long>(IMAGE_SIZE), file.end(), std::uint8_t{0x5A});  // beyond the chip
    MemFile in(file);
    const JobEnd e = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(e.outcome, JobOutcome::Complete);
    EXPECT_EQ(e.pagesDone, PAGE_COUNT);
    ExpectCleanEnd(rig, in);
    EXPECT_TRUE(ChipMemory(rig) == Bytes(file.begin(), file.begin() + static_cast<long>(IMAGE_SIZE)));
    EXPECT_EQ(in.pos, IMAGE_SIZE);  // the rest is never read
    // Only the last page is not blank, so it alone is programmed.
    EXPECT_EQ(rig.chip.TotalPrograms(), 1);
}

// ---------------------------------------------------------------------------
// Stop acts only before a page.

struct StopCase {
    const char* name;
    std::uint8_t mode;
    int stopAtPage;  // -1: during the power-up wait
    JobOutcome outcome;
    int pagesDone;
};

class ChipJobStopTest : public ChipJobTest, public ::testing::WithParamInterface<StopCase> {};

// The stop flag is set inside a page report; the job finishes that page and stops before the next
// one, so pagesDone is that page plus one, and a stop at the last page leaves nothing to skip, so
// the job is Complete.
TEST_P(ChipJobStopTest, PageInProgressIsFinished) {
    const StopCase c = GetParam();
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);
    const Bytes image = Pattern(IMAGE_SIZE, 5);
    std::copy(image.begin(), image.end(), rig.chip.Memory().begin());
    if (c.stopAtPage < 0) {
        // Set during the maximum report, which comes after power-up and before page 0, so no page
        // is done.
        rec_.onMaximum = [&] { stop_ = true; };
    } else {
        rec_.onPage = [&](int P) {
            if (P == c.stopAtPage) stop_ = true;
        };
    }
    MemFile file;  // read: receives the pages; write: empty, all pages blank
    const JobEnd e = Run(c.mode, file, rig);
    EXPECT_EQ(e.outcome, c.outcome);
    EXPECT_EQ(e.pagesDone, c.pagesDone);
    // The flag is still set at the end report, while ExpectCleanEnd finds it clear after
    // RunChipJob returns.
    EXPECT_TRUE(rec_.stopFlagAtEnd) << "cleared only after the end report";
    ExpectCleanEnd(rig, file);
    if (c.mode == WORK_MODE_READ) {
        // The read file holds exactly the finished pages, each one matching the prefilled image.
        ASSERT_EQ(file.data.size(), static_cast<std::size_t>(c.pagesDone) * PAGE_SIZE);
        EXPECT_TRUE(std::equal(file.data.begin(), file.data.end(), image.begin()));
        EXPECT_EQ(rig.chip.PageToBufferCount(0), c.pagesDone > 0 ? 1 : 0);
    } else {
        // Writing from an empty file makes each finished page an erase, so the erase count equals
        // pagesDone.
        EXPECT_EQ(rig.chip.TotalErases(), c.pagesDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, ChipJobStopTest,
                         ::testing::Values(StopCase{"ReadBeforePage0", WORK_MODE_READ, -1, JobOutcome::Stopped, 0},
                                           StopCase{"ReadAtPage0", WORK_MODE_READ, 0, JobOutcome::Stopped, 1},
                                           StopCase{"ReadAtPage9", WORK_MODE_READ, 9, JobOutcome::Stopped, 10},
                                           StopCase{"WriteBeforePage0", WORK_MODE_WRITE, -1, JobOutcome::Stopped, 0},
                                           StopCase{"WriteAtPage5", WORK_MODE_WRITE, 5, JobOutcome::Stopped, 6},
                                           StopCase{"WriteAtLastPage", WORK_MODE_WRITE, 4095, JobOutcome::Complete,
                                                    4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// The job polls `terminated`, which turns true after the third page report; the job then ends
// Stopped with three pages stored, as with a stop request.
TEST_F(ChipJobTest, TerminateRequestEndsTheJobLikeStop) {
    SimRig rig;
    MemFile out;
    int pages = 0;
    JobReports r = rec_.Reports();
    // Replacing `page` means that Recorder logs no pages in this test.
    r.page = [&](int) { ++pages; };
    r.terminated = [&] { return pages == 3; };
    const JobEnd e = RunChipJob(WORK_MODE_READ, out, stop_, rig.system, r);
    EXPECT_EQ(e.outcome, JobOutcome::Stopped);
    EXPECT_EQ(e.pagesDone, 3);
    EXPECT_EQ(out.data.size(), 3 * PAGE_SIZE);
    EXPECT_FALSE(rig.cable.ChipPowered());
}

// ---------------------------------------------------------------------------
// A chip that does not answer ends the job, chip off, with no success.

struct DeadChipCase {
    const char* name;
    bool noChip;  // else: a chip that never gets ready
    std::uint8_t mode;
    bool blankFile;
};

class ChipJobDeadChipTest : public ChipJobTest, public ::testing::WithParamInterface<DeadChipCase> {};

TEST_P(ChipJobDeadChipTest, EndsAsNotAnswering) {
    const DeadChipCase c = GetParam();
    SimRig rig(ChipTiming{}, SimRig::Route::PortInstructions);
    if (c.noChip) {
        rig.cable.SetChipPresent(false);
    } else {
        rig.chip.SetNeverReady(true);
    }
    // Read jobs and the blank cases get an empty file; the other write cases get three pattern
    // pages.
    MemFile file(c.blankFile || c.mode == WORK_MODE_READ ? Bytes{} : Pattern(3 * PAGE_SIZE));
    const JobEnd e = Run(c.mode, file, rig);
    EXPECT_EQ(e.outcome, JobOutcome::ChipNotReady);
    EXPECT_EQ(e.pagesDone, 0);
    EXPECT_EQ(rig.cable.ControlPins() & 0x01, 0);
    EXPECT_FALSE(rec_.poweredAtEnd);
    EXPECT_EQ(file.closes, 1);
    EXPECT_FALSE(stop_.load());
    if (c.mode == WORK_MODE_READ) {
        EXPECT_TRUE(file.data.empty());
    }
    // The wait is bounded on the port system's clock: about one second.
    const std::uint64_t afterPowerUp = rig.clock.NowUs() - 500'000;
    if (c.noChip) {
        // A missing chip is given up within 100 ms of power-up, while a chip that never gets ready
        // is waited on for 1 to 1.1 s.
        EXPECT_LT(afterPowerUp, 100'000u);
    } else {
        EXPECT_GE(afterPowerUp, 1'000'000u);
        EXPECT_LT(afterPowerUp, 1'100'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipJobDeadChipTest,
                         ::testing::Values(DeadChipCase{"NoChipRead", true, WORK_MODE_READ, false},
                                           DeadChipCase{"NoChipWrite", true, WORK_MODE_WRITE, false},
                                           DeadChipCase{"NoChipWriteBlank", true, WORK_MODE_WRITE, true},
                                           DeadChipCase{"NeverReadyRead", false, WORK_MODE_READ, false},
                                           DeadChipCase{"NeverReadyWrite", false, WORK_MODE_WRITE, false},
                                           DeadChipCase{"NeverReadyWriteBlank", false, WORK_MODE_WRITE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipJobTest, ChipUnpluggedDuringAJobEndsIt) {
    SimRig rig;
    rec_.onPage = [&](int P) {
        // The chip is pulled inside page 4's report; that page does not count, so four pages are
        // done.
        if (P == 4) rig.cable.SetChipPresent(false);
    };
    MemFile in(Pattern(10 * PAGE_SIZE));
    const JobEnd e = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(e.outcome, JobOutcome::ChipNotReady);
    EXPECT_EQ(e.pagesDone, 4);
    EXPECT_EQ(rig.cable.ControlPins() & 0x01, 0);
}

// The cable seen by a worker that loses the processor once: once armed, the
// status read that follows the next rise of CS comes delayUs later.
class PreemptedCable : public sim::PortHardware {
  public:
    PreemptedCable(sim::SimClock& Clock, sim::PortHardware& Inner) : clock_(Clock), inner_(Inner) {}
    std::uint8_t ReadRegister(int Reg) override {
        // Register 1 is read for status; the clock jumps before the inner read, so the chip has
        // had delayUs to finish its operation.
        if (Reg == 1 && pending_) {
            pending_ = false;
            clock_.Advance(delayUs);
        }
        return inner_.ReadRegister(Reg);
    }
    void WriteRegister(int Reg, std::uint8_t Value) override {
        if (Reg == 0) {
            // Bit 0 of register 0 going from 0 to 1 is taken as CS rising; only the first rise
            // after arming sets pending_.
            if (armed && (data_ & 1) == 0 && (Value & 1) != 0) {
                armed = false;
                pending_ = true;
            }
            // The last data byte is kept so that the next write can detect a rising edge.
            data_ = Value;
        }
        inner_.WriteRegister(Reg, Value);
    }
    bool armed = false;
    std::uint64_t delayUs = 25000;  // longer than any operation

  private:
    sim::SimClock& clock_;
    sim::PortHardware& inner_;
    std::uint8_t data_ = 0;
    bool pending_ = false;
};

class ChipJobPreemptedTest : public ChipJobTest, public ::testing::WithParamInterface<std::uint8_t> {};

// An operation that ended before the first poll (the worker was away for
// longer than it takes) is no missing chip.
TEST_P(ChipJobPreemptedTest, LatePollIsNotTakenForAMissingChip) {
    // Built by hand so that PreemptedCable sits between the port system and the simulated cable.
    sim::SimClock clock;
    sim::SimChip chip{clock};
    sim::SimCable cable{clock, &chip};
    PreemptedCable preempted{clock, cable};
    sim::SimPortSystem system{clock};
    system.SetFamily(sim::SimPortSystem::Family::Old);
    system.SetDevicePresent(false);
    system.AttachPort(&preempted);
    TLPTPort port(system);
    port.SetPortSelect(0x20);
    // LPT and DataReg are process-wide; LPT points at this port for the job and is reset to
    // nullptr right after it.
    LPT = &port;
    DataReg = 0;
    const Bytes image = Pattern(IMAGE_SIZE, 11);
    std::copy(image.begin(), image.end(), chip.Memory().begin());

    rec_.onPage = [&](int P) {
        if (P == 2) preempted.armed = true;  // the page's first command
        // A stop during page 4's report leaves pages 0 to 4, five in all.
        if (P == 4) stop_ = true;
    };
    MemFile file;  // write: empty, so each page starts with its erase
    const JobEnd e = RunChipJob(GetParam(), file, stop_, system, rec_.Reports());
    LPT = nullptr;
    // armed back at false shows that the delay hit a status read during page 2.
    EXPECT_FALSE(preempted.armed);
    EXPECT_EQ(e.outcome, JobOutcome::Stopped);
    EXPECT_EQ(e.pagesDone, 5);
    // The job carried on as though the poll had come in time: no chip faults, and the same five
    // pages as without the delay.
    EXPECT_TRUE(chip.Faults().empty());
    if (GetParam() == WORK_MODE_READ) {
        EXPECT_TRUE(std::equal(file.data.begin(), file.data.end(), image.begin()));
        EXPECT_EQ(file.data.size(), 5 * PAGE_SIZE);
    } else {
        EXPECT_EQ(chip.TotalErases(), 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChipJobPreemptedTest, ::testing::Values(WORK_MODE_READ, WORK_MODE_WRITE));

// ---------------------------------------------------------------------------
// Job file failures.

TEST_F(ChipJobTest, FailingFileWriteEndsAReadJob) {
    SimRig rig;
    MemFile out;
    out.failWriteAt = 3;  // the fourth page cannot be stored
    const JobEnd e = Run(WORK_MODE_READ, out, rig);
    EXPECT_EQ(e.outcome, JobOutcome::FileWriteError);
    EXPECT_EQ(e.pagesDone, 3);
    // Three pages are stored; the failed fourth write leaves `data` untouched.
    EXPECT_EQ(out.data.size(), 3 * PAGE_SIZE);
    ExpectCleanEnd(rig, out);
    // Page 4 is never loaded, because the job ends at the failed store of page 3.
    EXPECT_EQ(rig.chip.PageToBufferCount(4), 0);
}

TEST_F(ChipJobTest, FailingFileReadEndsAWriteJob) {
    SimRig rig;
    MemFile in(Pattern(10 * PAGE_SIZE));
    // Two reads succeed and the third fails, so two pages are programmed.
    in.failReadAt = 2;
    const JobEnd e = Run(WORK_MODE_WRITE, in, rig);
    EXPECT_EQ(e.outcome, JobOutcome::FileReadError);
    EXPECT_EQ(e.pagesDone, 2);
    ExpectCleanEnd(rig, in);
    EXPECT_EQ(rig.chip.TotalPrograms(), 2);
    EXPECT_EQ(rig.chip.TotalErases(), 0);  // the unread page is not taken for blank
}
