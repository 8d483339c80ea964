// The simulated AT45DB161B and cable, driven by hand-clocked sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "programmer/sim/SimCable.h"
#include "programmer/sim/SimChip.h"

namespace kemrup::sim {
namespace {

// Mode 3 by hand on the chip's pins, 1 us per line change.
class Wire {
  public:
    explicit Wire(SimChip& Chip, SimClock& Clock) : chip_(Chip), clock_(Clock) {}

    // Drives all three lines at once and then spends 1 us of simulated time, so one Clock costs 3
    // us and one byte 24 us; the shadow copies let the helpers below change one line while
    // repeating the other two.
    void Lines(bool Cs, bool Sck, bool Si) {
        cs_ = Cs;
        sck_ = Sck;
        si_ = Si;
        chip_.SetLines(Cs, Sck, Si);
        clock_.Advance(1);
    }
    // CS is active low: false selects the chip, keeping SCK and SI where they were.
    void Select() { Lines(false, sck_, si_); }
    void Deselect() { Lines(true, sck_, si_); }
    // A mode 3 bit: SCK falls first, SI changes only while SCK is low, then SCK rises and the chip
    // samples Bit on that rising edge, so data never changes while the clock is high.
    void Clock(bool Bit) {
        Lines(cs_, false, si_);
        Lines(cs_, false, Bit);
        Lines(cs_, true, Bit);
    }
    // Most significant bit first, so 0x84 goes out as 1,0,0,0,0,1,0,0.
    void Send(std::uint8_t Value) {
        for (int bit = 7; bit >= 0; --bit) Clock(((Value >> bit) & 1) != 0);
    }
    void Send(std::initializer_list<std::uint8_t> Bytes) {
        for (auto b : Bytes) Send(b);
    }
    // Two line changes per bit leave SI untouched, and SO is read after each rising edge, most
    // significant bit first; an undriven SO counts as 1, so a silent chip reads 0xFF.
    std::uint8_t Receive() {
        std::uint8_t v = 0;
        for (int i = 0; i < 8; ++i) {
            Lines(cs_, false, si_);
            Lines(cs_, true, si_);
            v = static_cast<std::uint8_t>((v << 1) | (chip_.SoLevel().value_or(true) ? 1 : 0));
        }
        return v;
    }
    // One whole command: CS low, the bytes, CS high.
    void Command(std::initializer_list<std::uint8_t> Bytes) {
        Select();
        Send(Bytes);
        Deselect();
    }
    // Polls in 1 us steps for up to 100000 us of simulated time; if the chip is still busy, the
    // ASSERT records a fatal failure and returns from this helper only, not from the calling test.
    void WaitReady() {
        for (int i = 0; i < 100000 && !chip_.Ready(); ++i) clock_.Advance(1);
        ASSERT_TRUE(chip_.Ready());
    }

  private:
    SimChip& chip_;
    SimClock& clock_;
    // The wire starts as an idle mode 3 bus: deselected, clock high, SI low.
    bool cs_ = true, sck_ = true, si_ = false;
};

class ChipTest : public ::testing::Test {
  protected:
    // The lines are put in their idle state before power goes on, and the whole power-up time is
    // then run off, so each test on this fixture starts with a powered, ready chip.
    ChipTest() {
        wire_.Deselect();
        chip_.SetPower(true);
        clock_.Advance(chip_.Timing().powerUpUs);
    }

    // One page of bytes i * 31 + Seed, kept to 8 bits; Seed 7 gives 7, 38, 69, and so on, so
    // different seeds give different pages.
    std::vector<std::uint8_t> Pattern(unsigned Seed) {
        std::vector<std::uint8_t> v(SimChip::kPageSize);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 31 + Seed);
        return v;
    }
    // Buffer read: opcode 0x54, a zero byte, the byte address in A1 and A2, then one don't-care
    // byte before data comes out; A1 0x02 and A2 0x0A start at byte 0x20A, which is 522.
    std::vector<std::uint8_t> ReadBuffer(std::uint8_t A1 = 0, std::uint8_t A2 = 0, std::size_t N = SimChip::kPageSize) {
        wire_.Select();
        wire_.Send({0x54, 0x00, A1, A2, 0x00});
        std::vector<std::uint8_t> v(N);
        for (auto& b : v) b = wire_.Receive();
        wire_.Deselect();
        return v;
    }
    // Sends only the opcode and then reads N bytes while CS stays low, so one selection can read a
    // status byte several times.
    std::vector<std::uint8_t> ReadStatus(std::uint8_t Opcode, std::size_t N) {
        wire_.Select();
        wire_.Send(Opcode);
        std::vector<std::uint8_t> v(N);
        for (auto& b : v) b = wire_.Receive();
        wire_.Deselect();
        return v;
    }
    // Copies the chip's page into a vector so EXPECT_EQ can compare it and print it on a mismatch.
    std::vector<std::uint8_t> PageCopy(int Page) {
        auto p = chip_.Page(Page);
        return {p.begin(), p.end()};
    }
    std::vector<std::uint8_t> BufferCopy() { return {chip_.Buffer().begin(), chip_.Buffer().end()}; }

    // Members are built in declaration order: the chip needs the clock and the wire needs both, so
    // moving a line up would hand out a reference to an unbuilt object.
    SimClock clock_;
    SimChip chip_{clock_};
    Wire wire_{chip_, clock_};
};

TEST_F(ChipTest, WritePageThroughBufferAndReadItBack) {
    // Writes a whole page into the buffer with 0x84 from byte 0, programs it with 0x83, and checks
    // that exactly one program and no separate erase were counted.
    const auto data = Pattern(7);
    wire_.Select();
    wire_.Send({0x84, 0x00, 0x00, 0x00});
    for (auto b : data) wire_.Send(b);
    wire_.Deselect();
    wire_.WaitReady();
    // The page number is (b0 & 0x3F) * 64 + (b1 >> 2): 0x13 is 19, and 19 * 64 = 1216; 0x48 >> 2
    // is 18; 1216 + 18 = 1234.
    wire_.Command({0x83, 0x13, 0x48, 0x00});  // page 1234
    wire_.WaitReady();
    EXPECT_EQ(PageCopy(1234), data);
    EXPECT_EQ(chip_.ProgramCount(1234), 1);
    EXPECT_EQ(chip_.TotalPrograms(), 1);
    EXPECT_EQ(chip_.TotalErases(), 0);

    // Power cycle: the page stays, the buffer comes up as junk.
    chip_.SetPower(false);
    // Power comes back with the power-up delay running again, so the test waits before sending the
    // next command.
    chip_.SetPower(true);
    wire_.WaitReady();
    EXPECT_NE(BufferCopy(), data);
    // 0x53 moves page 1234 back into the buffer, which is then read over the wire and compared
    // with the original data.
    wire_.Command({0x53, 0x13, 0x48, 0x00});
    wire_.WaitReady();
    EXPECT_EQ(chip_.PageToBufferCount(1234), 1);
    EXPECT_EQ(ReadBuffer(), data);
    // The streamed message is evaluated only when the expectation fails, so front() is only called
    // on a nonempty list.
    EXPECT_TRUE(chip_.Faults().empty()) << Describe(chip_.Faults().front());
}

TEST_F(ChipTest, PageEraseGivesFF) {
    const auto data = Pattern(3);
    // Pages 77 and 78 are filled directly through the model, without commands, so only the erase
    // below shows up in the counters.
    std::copy(data.begin(), data.end(), chip_.Page(77).begin());
    std::copy(data.begin(), data.end(), chip_.Page(78).begin());
    // 0x01 * 64 + (0x34 >> 2) = 64 + 13 = 77; page 78 is checked to show that the erase does not
    // spill over.
    wire_.Command({0x81, 0x01, 0x34, 0x00});  // page 77
    wire_.WaitReady();
    EXPECT_EQ(PageCopy(77), std::vector<std::uint8_t>(SimChip::kPageSize, 0xFF));
    EXPECT_EQ(PageCopy(78), data);
    EXPECT_EQ(chip_.EraseCount(77), 1);
    EXPECT_EQ(chip_.ProgramCount(77), 0);
    EXPECT_TRUE(chip_.Faults().empty());
}

TEST_F(ChipTest, FreshMemoryIsErasedAndBufferIsJunk) {
    // Memory starts erased; the buffer starts with bytes that are neither all 0xFF nor all 0x00,
    // and reading it over the wire returns those same bytes.
    EXPECT_TRUE(std::all_of(chip_.Memory().begin(), chip_.Memory().end(), [](auto b) { return b == 0xFF; }));
    const auto junk = BufferCopy();
    EXPECT_NE(junk, std::vector<std::uint8_t>(SimChip::kPageSize, 0xFF));
    EXPECT_NE(junk, std::vector<std::uint8_t>(SimChip::kPageSize, 0x00));
    EXPECT_EQ(ReadBuffer(), junk);
}

// duration points at the ChipTiming field that bounds the busy time of opcode, so one test body
// checks each timed command.
struct BusyCase {
    const char* name;
    std::uint8_t opcode;
    std::uint64_t ChipTiming::*duration;
};

class BusyTest : public ChipTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTest, RdyLowWhileTheOperationRuns) {
    const BusyCase& c = GetParam();
    ASSERT_EQ(chip_.RdyLevel(), true);
    // Page 1 (b1 is 0x04); the operation starts with the CS rise at the end of Command.
    wire_.Command({c.opcode, 0x00, 0x04, 0x00});
    const std::uint64_t duration = chip_.Timing().*(c.duration);
    // The operation has now run duration - 1 us, one short of its end, so RDY must still be low;
    // each duration must be at least 2 for this subtraction to stay positive.
    clock_.Advance(duration - 2);  // the CS rise above took 1 us
    EXPECT_EQ(chip_.RdyLevel(), false);
    // Exactly duration us after the CS rise RDY must be high, so the busy time is checked to the
    // microsecond on both sides.
    clock_.Advance(1);
    EXPECT_EQ(chip_.RdyLevel(), true);
}

// The lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Chip, BusyTest,
                         ::testing::Values(BusyCase{"PageToBuffer", 0x53, &ChipTiming::pageToBufferUs},
                                           BusyCase{"EraseAndProgram", 0x83, &ChipTiming::eraseAndProgramUs},
                                           BusyCase{"PageErase", 0x81, &ChipTiming::pageEraseUs}),
                         [](const auto& info) { return info.param.name; });

TEST(ChipPower, BusyUntilPowerUpCompleted) {
    SimClock clock;
    SimChip chip(clock);
    // Before power the chip does not drive RDY at all, and the empty optional tells that apart
    // from low.
    EXPECT_EQ(chip.RdyLevel(), std::nullopt);  // unpowered: not driven
    chip.SetPower(true);
    // One microsecond short of the 20000 us power-up RDY is still low; the next microsecond ends
    // it.
    clock.Advance(19999);
    EXPECT_EQ(chip.RdyLevel(), false);
    clock.Advance(1);
    EXPECT_EQ(chip.RdyLevel(), true);
}

TEST(ChipPower, NeverReady) {
    SimClock clock;
    SimChip chip(clock);
    // With never-ready set, RDY stays low even a full second after power on.
    chip.SetNeverReady(true);
    chip.SetPower(true);
    clock.Advance(1000000);
    EXPECT_EQ(chip.RdyLevel(), false);
}

TEST(ChipPower, ZeroTimingIsReadyAtOnce) {
    SimClock clock;
    SimChip chip(clock);
    // With zero timing an operation ends in the microsecond it starts, so the program below is
    // already done when CS rises.
    chip.SetTiming({0, 0, 0, 0});
    Wire wire(chip, clock);
    chip.SetPower(true);
    EXPECT_TRUE(chip.Ready());
    wire.Command({0x83, 0x00, 0x00, 0x00});
    EXPECT_TRUE(chip.Ready());
    EXPECT_EQ(chip.ProgramCount(0), 1);
}

struct AddressCase {
    // page is the page the chip should erase for the address bytes b0, b1, b2.
    int page;
    std::uint8_t b0, b1, b2;
};

class AddressTest : public ChipTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, PageBytesDecodedAsTheChipDoes) {
    const AddressCase& c = GetParam();
    // No wait comes before the checks, so the erase is counted when the command is taken, not when
    // it ends.
    wire_.Command({0x81, c.b0, c.b1, c.b2});
    EXPECT_EQ(chip_.EraseCount(c.page), 1);
    EXPECT_EQ(chip_.TotalErases(), 1);
}

// The cases pin down page = (b0 & 0x3F) * 64 + (b1 >> 2), for example 0x2A * 64 + (0xA8 >> 2) =
// 2688 + 42 = 2730; the top two bits of b0, the low two bits of b1 and all of b2 are ignored, so
// 0xC0, 0x07, 0xFF still gives page 1.
INSTANTIATE_TEST_SUITE_P(Chip, AddressTest,
                         ::testing::Values(AddressCase{0, 0x00, 0x00, 0x00}, AddressCase{1, 0x00, 0x04, 0x00},
                                           AddressCase{64, 0x01, 0x00, 0x00}, AddressCase{4095, 0x3F, 0xFC, 0x00},
                                           // Reserved and byte-address bits do not move a page.
                                           AddressCase{4095, 0xFF, 0xFF, 0xFF}, AddressCase{1, 0xC0, 0x07, 0xFF},
                                           AddressCase{2730, 0x2A, 0xA8, 0x00}));

TEST_F(ChipTest, BufferAddressHonouredAndWrapsAt528) {
    // Write 10 bytes from byte 522 (0x20A): they fill 522..527, then 0..3.
    const auto before = BufferCopy();
    wire_.Select();
    // Buffer write address 0x02, 0x0A is byte 0x20A = 522 of the 528-byte buffer.
    wire_.Send({0x84, 0x00, 0x02, 0x0A});
    for (std::uint8_t i = 0; i < 10; ++i) wire_.Send(static_cast<std::uint8_t>(0xA0 + i));
    wire_.Deselect();
    auto expected = before;
    // Bytes past 527 wrap around: i = 6 lands at (522 + 6) % 528 = 0.
    for (int i = 0; i < 10; ++i)
        expected[static_cast<std::size_t>((522 + i) % 528)] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(BufferCopy(), expected);

    // Read from byte 526: 526, 527, 0, 1.
    EXPECT_EQ(ReadBuffer(0x02, 0x0E, 4), (std::vector<std::uint8_t>{0xA4, 0xA5, 0xA6, 0xA7}));
    // The page bits of a buffer address are don't care.
    EXPECT_EQ(ReadBuffer(0xFE, 0x0E, 2), (std::vector<std::uint8_t>{0xA4, 0xA5}));
    EXPECT_TRUE(chip_.Faults().empty());
}

TEST_F(ChipTest, BufferReadWaitsForTheDontCareByte) {
    // These bytes are set directly in the model so that the data read after the don't-care byte is
    // known.
    chip_.Buffer()[0] = 0x00;
    chip_.Buffer()[1] = 0x5A;
    wire_.Select();
    wire_.Send({0x54, 0x00, 0x00, 0x00});
    EXPECT_EQ(wire_.Receive(), 0xFF);  // the fifth command byte: nothing driven yet
    // Data starts only with the sixth byte of the selection, at buffer byte 0.
    EXPECT_EQ(wire_.Receive(), 0x00);
    EXPECT_EQ(wire_.Receive(), 0x5A);
    wire_.Deselect();
    // Once CS rises the chip stops driving SO.
    EXPECT_EQ(chip_.SoLevel(), std::nullopt);
    EXPECT_TRUE(chip_.Faults().empty());
}

// The bytes go out MSB first after CS falls, then extraBits zero clocks follow, so three bytes
// plus four bits make a 28-bit command that ends off a byte boundary.
struct FaultCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int extraBits;  // clocks after the bytes
    ChipFault fault;
};

class FaultTest : public ChipTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RecordedAndNothingDone) {
    const FaultCase& c = GetParam();
    // The buffer and page 1 are known before the bad command, so the checks below can show that it
    // changed neither and left the chip ready, with no operation started.
    const auto buffer = BufferCopy();
    const auto page1 = Pattern(1);
    std::copy(page1.begin(), page1.end(), chip_.Page(1).begin());
    wire_.Select();
    for (auto b : c.bytes) wire_.Send(b);
    for (int i = 0; i < c.extraBits; ++i) wire_.Clock(false);
    wire_.Deselect();
    ASSERT_EQ(chip_.Faults().size(), 1u);
    EXPECT_EQ(chip_.Faults()[0].kind, c.fault) << Describe(chip_.Faults()[0]);
    EXPECT_EQ(BufferCopy(), buffer);
    EXPECT_EQ(PageCopy(1), page1);
    EXPECT_TRUE(chip_.Ready());
}

// 0x81 and 0x83 need exactly four bytes, a buffer write at least its four header bytes, a buffer
// read its five, and a command must be a whole number of bytes; each case breaks one of these.
INSTANTIATE_TEST_SUITE_P(
    Chip, FaultTest,
    ::testing::Values(FaultCase{"UnknownOpcode", {0x00, 0x00, 0x04, 0x00}, 0, ChipFault::kUnknownOpcode},
                      FaultCase{"EraseThreeBytes", {0x81, 0x00, 0x04}, 0, ChipFault::kWrongByteCount},
                      FaultCase{"ProgramFiveBytes", {0x83, 0x00, 0x04, 0x00, 0x00}, 0, ChipFault::kWrongByteCount},
                      FaultCase{"TransferOffBoundary", {0x53, 0x00, 0x04}, 4, ChipFault::kOffByteBoundary},
                      FaultCase{"ReadWithoutDontCare", {0x54, 0x00, 0x00, 0x00}, 0, ChipFault::kWrongByteCount},
                      FaultCase{"WriteTwoBytes", {0x84, 0x00}, 0, ChipFault::kWrongByteCount},
                      FaultCase{"WriteOffBoundary", {0x84, 0x00, 0x00, 0x00}, 3, ChipFault::kOffByteBoundary}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChipTest, CommandWhileBusyIsAFaultAndIgnored) {
    // The buffer holds a pattern, so a program that did run would leave page 2 not all 0xFF.
    const auto data = Pattern(9);
    std::copy(data.begin(), data.end(), chip_.Buffer().begin());
    wire_.Command({0x81, 0x00, 0x08, 0x00});  // erase page 2
    // This command is sent right after the erase, while the erase still runs; the chip records the
    // rejected opcode and drops the command.
    wire_.Command({0x83, 0x00, 0x08, 0x00});  // at once: program page 2
    ASSERT_EQ(chip_.Faults().size(), 1u);
    EXPECT_EQ(chip_.Faults()[0].kind, ChipFault::kNotReady);
    EXPECT_EQ(chip_.Faults()[0].opcode, 0x83);
    wire_.WaitReady();
    // Only the erase ran: page 2 is erased and never programmed.
    EXPECT_EQ(PageCopy(2), std::vector<std::uint8_t>(SimChip::kPageSize, 0xFF));
    EXPECT_EQ(chip_.ProgramCount(2), 0);
}

TEST_F(ChipTest, StatusReadServedWhileBusy) {
    // Both status opcodes give the same byte, repeated for as long as CS stays low; 0xAC when
    // ready and 0x2C while busy differ only in bit 7, 0x80, the ready flag.
    for (std::uint8_t opcode : {0x57, 0xD7}) {
        EXPECT_EQ(ReadStatus(opcode, 2), (std::vector<std::uint8_t>{0xAC, 0xAC})) << int{opcode};
        wire_.Command({0x81, 0x00, 0x08, 0x00});  // erase page 2: busy
        EXPECT_EQ(ReadStatus(opcode, 2), (std::vector<std::uint8_t>{0x2C, 0x2C})) << int{opcode};
        wire_.WaitReady();
        EXPECT_EQ(ReadStatus(opcode, 1), (std::vector<std::uint8_t>{0xAC})) << int{opcode};
    }
    EXPECT_TRUE(chip_.Faults().empty()) << Describe(chip_.Faults().front());
}

// Status reads are served during power-up too: the busy status 0x2C comes back and no fault is
// recorded.
TEST(ChipPower, StatusReadDuringPowerUpIsNoFault) {
    SimClock clock;
    SimChip chip(clock);
    Wire wire(chip, clock);
    wire.Deselect();
    chip.SetPower(true);
    wire.Select();
    wire.Send(0x57);
    EXPECT_EQ(wire.Receive(), 0x2C);
    wire.Deselect();
    EXPECT_TRUE(chip.Faults().empty());
}

TEST(ChipPower, CommandBeforePowerUpCompletedIsAFault) {
    SimClock clock;
    SimChip chip(clock);
    Wire wire(chip, clock);
    wire.Deselect();
    chip.SetPower(true);
    // This erase is sent while the 20000 us power-up is still running, so it is refused and page 0
    // keeps an erase count of 0.
    wire.Command({0x81, 0x00, 0x00, 0x00});
    ASSERT_EQ(chip.Faults().size(), 1u);
    EXPECT_EQ(chip.Faults()[0].kind, ChipFault::kNotReady);
    EXPECT_EQ(chip.EraseCount(0), 0);
}

TEST_F(ChipTest, PowerRemovedDuringProgramIsAFault) {
    // The page 0 program is still running when power goes, and the chip records that as power lost
    // while busy.
    wire_.Command({0x83, 0x00, 0x00, 0x00});
    chip_.SetPower(false);
    ASSERT_EQ(chip_.Faults().size(), 1u);
    EXPECT_EQ(chip_.Faults()[0].kind, ChipFault::kPowerLostWhileBusy);
}

TEST_F(ChipTest, SelectWithoutClocksIsNoCommand) {
    // CS going low and then high with no clock edges in between is no command, not a zero-length
    // one.
    wire_.Select();
    wire_.Deselect();
    EXPECT_TRUE(chip_.Faults().empty());
}

// --- The cable ----------------------------------------------------------

class CableTest : public ::testing::Test {
  protected:
    // Status bit 7 reads inverted from its pin, so flipping it gives the levels as they are on the
    // pins: an unplugged cable reads 0x7F raw and 0xFF here.
    std::uint8_t Status() { return static_cast<std::uint8_t>(cable_.ReadRegister(1) ^ 0x80); }  // pin levels
    // Control 0x0A leaves bit 0 clear, and bit 0 is inverted at pin 1, so pin 1 goes high and
    // powers the chip; ControlPins then reads 0x01.
    void PowerOn() { cable_.WriteRegister(2, 0x0A); }

    // The clock comes first, then the chip, then the cable that drives the chip, the order in
    // which they need each other.
    SimClock clock_;
    SimChip chip_{clock_};
    SimCable cable_{clock_, &chip_};
};

TEST_F(CableTest, EveryAccessCostsOneMicrosecondAndIsCounted) {
    // Four register accesses at 1 us each give 4 us; both reads are of register 1, the status
    // register, so both count as status reads.
    cable_.WriteRegister(0, 0x03);
    cable_.ReadRegister(1);
    cable_.WriteRegister(2, 0x0A);
    cable_.ReadRegister(1);
    EXPECT_EQ(clock_.NowUs(), 4u);
    EXPECT_EQ(cable_.Accesses(), 4u);
    EXPECT_EQ(cable_.Writes(), 2u);
    EXPECT_EQ(cable_.StatusReads(), 2u);
}

TEST_F(CableTest, LoopbackAndPowerSense) {
    // Data bit 7 loops back to status bit 6 at the pins; status bit 4 is the supply sense, 0 while
    // the supply is there.
    cable_.WriteRegister(0, 0x80);
    EXPECT_EQ(Status() & 0x40, 0x40);
    cable_.WriteRegister(0, 0x00);
    EXPECT_EQ(Status() & 0x40, 0x00);
    EXPECT_EQ(Status() & 0x10, 0x00);  // supply there
    cable_.SetSupplyPresent(false);
    EXPECT_EQ(Status() & 0x10, 0x10);
}

// Supply, cable and chip are each taken away in turn with pin 1 high, and losing any one of them
// removes power; control 0x0B sets bit 0, which drives pin 1 low and turns power off.
TEST_F(CableTest, ChipPowerNeedsPin1TheSupplyTheCableAndTheChip) {
    EXPECT_FALSE(chip_.Powered());  // control 0x0B at first: pin 1 at 0
    PowerOn();
    EXPECT_TRUE(chip_.Powered());
    EXPECT_EQ(cable_.ControlPins(), 0x01);
    cable_.SetSupplyPresent(false);
    EXPECT_FALSE(chip_.Powered());
    cable_.SetSupplyPresent(true);
    cable_.SetCablePresent(false);
    EXPECT_FALSE(chip_.Powered());
    cable_.SetCablePresent(true);
    cable_.SetChipPresent(false);
    EXPECT_FALSE(chip_.Powered());
    cable_.SetChipPresent(true);
    EXPECT_TRUE(chip_.Powered());
    cable_.WriteRegister(2, 0x0C);  // pin 1 at 1 too: the kernel's claim value
    EXPECT_TRUE(chip_.Powered());
    cable_.WriteRegister(2, 0x0B);
    EXPECT_FALSE(chip_.Powered());
}

TEST_F(CableTest, PullUpsWhileNoChipAnswers) {
    // Data 0x02 keeps bit 0, CS, low; within the mask 0xA0, bit 7 follows SDI and bit 5 follows
    // RDY, and both read 1 through pull-ups while nothing drives them.
    cable_.WriteRegister(0, 0x02);  // CS selected, loopback 0
    EXPECT_EQ(Status() & 0xA0, 0xA0) << "unpowered";
    PowerOn();
    EXPECT_EQ(Status() & 0xA0, 0x80) << "starting up: RDY low, SDI not driven";
    clock_.Advance(20000);
    EXPECT_EQ(Status() & 0xA0, 0xA0) << "ready, selected, no output yet";
    cable_.SetChipPresent(false);
    EXPECT_EQ(Status() & 0xA0, 0xA0) << "empty socket";
    cable_.SetCablePresent(false);
    EXPECT_EQ(Status(), 0xFF) << "unplugged: every pin reads 1";
    // Read raw, the same all-ones levels show as 0x7F because bit 7 is inverted.
    EXPECT_EQ(cable_.ReadRegister(1), 0x7F);
}

TEST_F(CableTest, RecordsEveryWriteWhileOn) {
    // This write comes before recording starts, at 1 us, and is not kept.
    cable_.WriteRegister(0, 0x01);
    cable_.SetRecording(true);
    cable_.WriteRegister(0, 0x03);
    cable_.WriteRegister(0, 0x03);
    cable_.ReadRegister(1);
    cable_.WriteRegister(2, 0x0A);
    ASSERT_EQ(cable_.Recorded().size(), 3u);
    // timeUs is the clock after the access: the first recorded write takes the clock from 1 to 2
    // us, and after the read at 4 us the control write lands at 5 us.
    EXPECT_EQ(cable_.Recorded()[0].timeUs, 2u);
    EXPECT_EQ(cable_.Recorded()[1].data, 0x03);
    EXPECT_EQ(cable_.Recorded()[2].reg, 2);
    // control holds the control pin levels after the write, 0x01 for 0x0A, not the register value;
    // reads are not recorded, which is why there are three entries.
    EXPECT_EQ(cable_.Recorded()[2].control, 0x01);
    EXPECT_EQ(cable_.Recorded()[2].timeUs, 5u);
}

}  // namespace
}  // namespace kemrup::sim
