// The cable lines and the SPI transfer, checked at the simulated port's pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimCable.h"
#include "programmer/sim/SimPortSystem.h"
#include "programmer/sim/SimPpdev.h"
#include "programmer/sim/SimRig.h"

namespace kemrup {
namespace {

using sim::PinRecord;

// Register numbers as they appear in PinRecord::reg: 0 is the data register and 2 the control
// register.
constexpr int kData = 0;
constexpr int kControl = 2;

// A device in the chip's socket that shows what the chip would see: the SDO
// level at each rising clock edge, and a serial output that changes on each
// falling edge (or is held at one level).
class ProbeChip : public sim::ChipPins {
  public:
    void SetPower(bool On) override { powered = On; }
    void SetLines(bool Cs, bool Sck, bool Si) override {
        // Only a rising SCK edge with CS low samples SI, the edge a mode 3 chip reads on.
        if (!Cs && !sck_ && Sck) sampled.push_back(Si);
        // On a falling edge the next queued level goes out on SO; with the queue empty, SO keeps
        // its last level, which is how a held level is modelled.
        if (!Cs && sck_ && !Sck && !out.empty()) {
            level = out.front();
            out.pop_front();
        }
        sck_ = Sck;
    }
    // An empty level means SO is not driven, and the cable's pull-up then reads 1.
    std::optional<bool> SoLevel() const override { return level; }
    std::optional<bool> RdyLevel() const override { return rdy; }

    bool powered = false;
    std::vector<bool> sampled;
    std::deque<bool> out;  // levels put out on the next falling edges
    std::optional<bool> level;
    std::optional<bool> rdy;

  private:
    // Starts high, as SCK idles in mode 3, so the first edge seen is a fall.
    bool sck_ = true;
};

// A programmer whose chip socket holds a probe.
class LinesTest : public ::testing::Test {
  protected:
    // LPT, DataReg and the random bit source are process-wide, so each test sets them here and the
    // destructor resets them, keeping one test's port out of the next.
    LinesTest() {
        system_.SetDevicePresent(true);
        system_.AttachPort(&cable_);
        port_ = std::make_unique<TLPTPort>(system_);
        port_->SetPortSelect(0x20);
        LPT = port_.get();
        DataReg = 0;
        cable_.SetRecording(true);
    }
    // LPT is cleared before port_ is destroyed, and an empty function selects the default bit
    // source again.
    ~LinesTest() override {
        LPT = nullptr;
        SetRandomBitSource({});
    }

    // Sets DataReg and the port to value, then forgets what that recorded.
    void Start(std::uint8_t Value) {
        DataReg = Value;
        port_->WriteData(Value);
        cable_.ClearRecorded();
        // The counters are reset too, so access counts in the tests cover only the call under
        // test.
        cable_.ResetCounters();
        probe_.sampled.clear();
    }
    const std::vector<PinRecord>& Rec() const { return cable_.Recorded(); }

    sim::SimClock clock_;
    ProbeChip probe_;
    sim::SimCable cable_{clock_, &probe_};
    sim::SimPortSystem system_{clock_};
    std::unique_ptr<TLPTPort> port_;
};

TEST_F(LinesTest, PowerOnSetsIdleLinesBeforePower) {
    Start(0x00);
    // PowerOn writes data 0x03 (CS 1, SCK 1, SDO 0) while still unpowered, then control 0x0A, so
    // the chip sees idle lines from the moment power comes.
    EXPECT_TRUE(PowerOn());
    ASSERT_EQ(Rec().size(), 2u);
    EXPECT_EQ(Rec()[0].reg, kData);
    EXPECT_EQ(Rec()[0].data, 0x03);
    EXPECT_EQ(Rec()[0].control & 0x01, 0);  // still unpowered when the lines change
    EXPECT_EQ(Rec()[1].reg, kControl);
    EXPECT_EQ(Rec()[1].control, 0x01);  // pin 1 at 1, pins 14, 16, 17 at 0
    EXPECT_EQ(cable_.ControlRegister(), 0x0A);
    EXPECT_EQ(cable_.DataRegister(), 0x03);
    EXPECT_EQ(DataReg, 0x03);
    EXPECT_TRUE(probe_.powered);
}

TEST_F(LinesTest, PowerOffRemovesPowerBeforeTheLines) {
    PowerOn();
    Start(0x87);
    // PowerOff drops power first with the lines left as they were, then brings the data lines to
    // 0, so the lines only go low after power is gone.
    EXPECT_TRUE(PowerOff());
    ASSERT_EQ(Rec().size(), 2u);
    EXPECT_EQ(Rec()[0].reg, kControl);
    EXPECT_EQ(Rec()[0].control, 0x00);
    EXPECT_EQ(Rec()[0].data, 0x87);  // the lines still up while power goes
    EXPECT_EQ(Rec()[1].reg, kData);
    EXPECT_EQ(Rec()[1].data, 0x00);
    // 0x0B sets bit 0, which drives pin 1 low.
    EXPECT_EQ(cable_.ControlRegister(), 0x0B);
    EXPECT_EQ(DataReg, 0x00);
    EXPECT_FALSE(probe_.powered);
}

// setter is SetCS, SetSCK or SetSDO; written is the expected byte, before with one bit changed: CS
// is bit 0, SCK bit 1, SDO bit 2.
struct SetterCase {
    const char* name;
    std::uint8_t before;
    bool (*setter)(bool);
    bool value;
    std::uint8_t written;
};

class SetterTest : public LinesTest, public ::testing::WithParamInterface<SetterCase> {};

// The byte is built from the DataReg shadow, not read from the port, and is written even when it
// equals the old value, as in CsHighFrom83, where 0x83 stays 0x83.
TEST_P(SetterTest, WritesTheWholeByteEvenWithoutChange) {
    const SetterCase& c = GetParam();
    Start(c.before);
    EXPECT_TRUE(c.setter(c.value));
    ASSERT_EQ(Rec().size(), 1u);
    EXPECT_EQ(Rec()[0].reg, kData);
    EXPECT_EQ(Rec()[0].data, c.written);
    EXPECT_EQ(DataReg, c.written);
    // No reads at all: the setters never read the register back.
    EXPECT_EQ(cable_.Reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, SetterTest,
                         ::testing::Values(SetterCase{"SckLowFrom83", 0x83, SetSCK, false, 0x81},
                                           SetterCase{"CsHighFrom83", 0x83, SetCS, true, 0x83},
                                           SetterCase{"CsLowFrom83", 0x83, SetCS, false, 0x82},
                                           SetterCase{"SdoHighFrom00", 0x00, SetSDO, true, 0x04},
                                           SetterCase{"SdoLowFromFF", 0xFF, SetSDO, false, 0xFB},
                                           SetterCase{"SckHighFrom80", 0x80, SetSCK, true, 0x82}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LinesTest, LevelsReadBackTheShadowOnly) {
    struct Case {
        std::uint8_t dataReg;
        bool cs, sck, sdo;
    };
    for (const Case& c :
         {Case{0x01, true, false, false}, Case{0x02, false, true, false}, Case{0x04, false, false, true},
          Case{0xF8, false, false, false}, Case{0x07, true, true, true}}) {
        Start(c.dataReg);
        // The level functions decode bits 0, 1 and 2 of DataReg; the upper bits of 0xF8 change
        // none of them, and no port access happens.
        EXPECT_EQ(CSLevel(), c.cs) << int{c.dataReg};
        EXPECT_EQ(SCKLevel(), c.sck) << int{c.dataReg};
        EXPECT_EQ(SDOLevel(), c.sdo) << int{c.dataReg};
        EXPECT_TRUE(Rec().empty());
        EXPECT_EQ(cable_.Reads(), 0u);
    }
}

TEST_F(LinesTest, TxByteClocksBitsOutMsbFirstInMode3) {
    Start(0x02);  // CS 0, SCK 1
    EXPECT_TRUE(TxByte(0xA5));
    // Three writes per bit, 24 for a byte: SCK low, SDO set with SCK still low, then SCK high, so
    // the bit is steady before the rising edge.
    ASSERT_EQ(Rec().size(), 24u);
    // 0xA5 is 1010 0101, sent most significant bit first.
    const bool bits[8] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        const PinRecord& fall = Rec()[3 * i];
        const PinRecord& set = Rec()[3 * i + 1];
        const PinRecord& rise = Rec()[3 * i + 2];
        EXPECT_EQ(fall.data & 0x02, 0) << "bit " << i;
        EXPECT_EQ(set.data & 0x02, 0) << "bit " << i;
        EXPECT_EQ((set.data & 0x04) != 0, bits[i]) << "bit " << i;
        EXPECT_EQ(rise.data & 0x02, 0x02) << "bit " << i;
        EXPECT_EQ(rise.data & 0x04, set.data & 0x04) << "bit " << i;
        for (const PinRecord* r : {&fall, &set, &rise}) EXPECT_EQ(r->data & 0x01, 0) << "CS moved at bit " << i;
    }
    EXPECT_EQ(probe_.sampled, std::vector<bool>(bits, bits + 8));
    EXPECT_EQ(DataReg, 0x06);  // SCK 1, SDO 1 (bit 0), CS 0
    EXPECT_EQ(cable_.Reads(), 0u);
}

TEST_F(LinesTest, RxByteReadsAfterEachRisingEdgeMsbFirst) {
    Start(0x06);  // CS 0, SCK 1, SDO 1
    // 0x96 is 1001 0110; the probe puts one bit out on each falling edge, and RxByte reads it back
    // after the following rising edge.
    for (int bit = 7; bit >= 0; --bit) probe_.out.push_back(((0x96 >> bit) & 1) != 0);
    EXPECT_EQ(RxByte(), 0x96);
    // Two data writes per bit (SCK low, then high) and one status read per bit: 16 writes and 8
    // reads.
    EXPECT_EQ(cable_.DataWrites(), 16u);
    EXPECT_EQ(cable_.StatusReads(), 8u);
    ASSERT_EQ(Rec().size(), 16u);
    for (int i = 0; i < 8; ++i) {
        // SDO stays 1 from Start(0x06), so each pair is 0x04 with SCK low and 0x06 with SCK high,
        // with CS low throughout.
        EXPECT_EQ(Rec()[2 * i].data, 0x04) << "bit " << i;
        EXPECT_EQ(Rec()[2 * i + 1].data, 0x06) << "bit " << i;
    }
    EXPECT_EQ(DataReg, 0x06);
}

TEST_F(LinesTest, RxByteWithSdiHeld) {
    Start(0x02);
    // A level held low reads as 0x00.
    probe_.level = false;
    EXPECT_EQ(RxByte(), 0x00);
    probe_.level.reset();  // not driven: the pull-up gives 1
    EXPECT_EQ(RxByte(), 0xFF);
    probe_.level = true;
    EXPECT_EQ(RxByte(), 0xFF);
}

TEST_F(LinesTest, GetSdiAndGetRdyReadTheirPins) {
    Start(0x02);
    EXPECT_TRUE(GetSDI());
    EXPECT_TRUE(GetRDY());
    probe_.level = false;
    probe_.rdy = false;
    EXPECT_FALSE(GetSDI());
    EXPECT_FALSE(GetRDY());
    probe_.rdy = true;
    EXPECT_TRUE(GetRDY());
    // One status read per GetSDI or GetRDY call, five in all, and no writes.
    EXPECT_EQ(cable_.StatusReads(), 5u);
    EXPECT_EQ(cable_.Writes(), 0u);
}

// A source that hands out the given bits one by one.
RandomBitSource Bits(std::vector<bool> Bits) {
    // The lambda keeps its own copy of Bits and an index; std::vector::at throws std::out_of_range
    // once more bits are asked for than were given, so asking for too many fails the test.
    return [Bits, i = std::size_t{0}]() mutable { return Bits.at(i++); };
}

struct PresenceCase {
    const char* name;
    bool cable;
    std::vector<bool> bits;
    bool connected;
};

class PresenceTest : public LinesTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceTest, RunsAllTenPasses) {
    const PresenceCase& c = GetParam();
    // ProgrammerConnected runs ten passes, each writing data with bit 7 set to the next random bit
    // and bits 0 to 6 kept, then one status read; connected needs every pass to see the bit come
    // back, and all ten passes run even after a mismatch.
    cable_.SetCablePresent(c.cable);
    SetRandomBitSource(Bits(c.bits));
    Start(0x05);  // CS 1, SCK 0, SDO 1
    EXPECT_EQ(ProgrammerConnected(), c.connected);
    ASSERT_EQ(Rec().size(), 10u);
    EXPECT_EQ(cable_.StatusReads(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ((Rec()[i].data & 0x80) != 0, c.bits[i]) << "pass " << i;
        EXPECT_EQ(Rec()[i].data & 0x7F, 0x05) << "pass " << i;
    }
    // The last pass leaves its bit in bit 7 of DataReg: 0x85 for a 1, 0x05 for a 0.
    EXPECT_EQ(DataReg, c.bits.back() ? 0x85 : 0x05);
}

// Without a cable the loopback bit reads as 1, so only passes that sent a 1 match.
INSTANTIATE_TEST_SUITE_P(
    Lines, PresenceTest,
    ::testing::Values(PresenceCase{"CableFollows", true, {1, 0, 0, 1, 1, 0, 1, 0, 1, 1}, true},
                      PresenceCase{"CableAllZero", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      PresenceCase{"NoCableFirstPassMismatch", false, {0, 1, 1, 0, 1, 0, 0, 1, 1, 0}, false},
                      PresenceCase{"NoCableLastPassMismatch", false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, false},
                      // A pin 10 stuck at 1 is not told from a cable when every bit is 1.
                      PresenceCase{"NoCableAllOnes", false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinesTest, PresenceWithTheDefaultSource) {
    SetRandomBitSource({});
    // Twenty runs of ten passes each give 200 status reads.
    for (int run = 0; run < 20; ++run) EXPECT_TRUE(ProgrammerConnected());
    EXPECT_EQ(cable_.StatusReads(), 200u);
}

// PowerPresent reads only the supply sense, whatever PowerOn or PowerOff did to pin 1; with the
// cable gone the sense pin reads 1, which counts as no supply.
TEST_F(LinesTest, PowerPresentIgnoresPwr) {
    for (bool supply : {true, false}) {
        cable_.SetSupplyPresent(supply);
        PowerOff();
        EXPECT_EQ(PowerPresent(), supply);
        PowerOn();
        EXPECT_EQ(PowerPresent(), supply);
    }
    cable_.SetCablePresent(false);
    EXPECT_FALSE(PowerPresent());
}

#ifdef __linux__
// The cable behind the Linux backend, whose port another driver may hold: then
// every port access fails, and a status read that fails reads as all zeros.
class HeldPortTest : public ::testing::Test {
  protected:
    // A cable with no chip, behind the Linux port backend on a simulated ppdev device, with the
    // same global setup and reset as LinesTest.
    HeldPortTest() {
        port_.SetPortSelect(0x20);
        LPT = &port_;
        DataReg = 0;
    }
    ~HeldPortTest() override {
        LPT = nullptr;
        SetRandomBitSource({});
    }

    sim::SimClock clock_;
    sim::SimCable cable_{clock_, nullptr};
    // Shared between the port system, which uses it as its device, and the test, which changes its
    // state.
    std::shared_ptr<sim::SimPpdev> ppdev_ = std::make_shared<sim::SimPpdev>(cable_);
    std::unique_ptr<LinuxPortSystem> system_ = sim::MakeLinuxPortSystem(ppdev_);
    TLPTPort port_{*system_};
};

TEST_F(HeldPortTest, FailedAccessFailsBothTests) {
    ppdev_->SetHeldByOtherDriver(true);
    // All-zero bits match a status that reads as zeros; the failed accesses must still tell.
    for (bool bit : {false, true}) {
        SetRandomBitSource([bit] { return bit; });
        // Each loop retries the claim, which fails again while the port is held.
        system_->RetryPortClaim();
        EXPECT_FALSE(ProgrammerConnected()) << "bits all " << bit;
        EXPECT_FALSE(PowerPresent());  // pin 13 would read 0: "supply present"
    }
    EXPECT_FALSE(ppdev_->Claimed());
    // No register call reached the device while it was held.
    EXPECT_EQ(ppdev_->RegisterCalls(), 0u);
}

TEST_F(HeldPortTest, WorkingPortPassesBothTests) {
    // With a claimable port, both all-zero and all-one bits pass, so the failures above come from
    // the held port, not from the bits.
    for (bool bit : {false, true}) {
        SetRandomBitSource([bit] { return bit; });
        EXPECT_TRUE(ProgrammerConnected()) << "bits all " << bit;
        EXPECT_TRUE(PowerPresent());
    }
    EXPECT_TRUE(ppdev_->Claimed());
    cable_.SetSupplyPresent(false);
    EXPECT_FALSE(PowerPresent());
}
#endif  // __linux__

// Through the whole rig: the lines reach the chip model.
TEST(RigLines, FreshRigIsThePort) {
    // DataReg is set to a nonzero value first, to show that building the rig resets it to 0.
    DataReg = 0x55;
    {
        sim::SimRig rig;
        // The rig installs its port as LPT and clears it again when it is destroyed, which is
        // checked after the block.
        EXPECT_EQ(LPT, &rig.Port());
        EXPECT_EQ(DataReg, 0);
        EXPECT_TRUE(LPT->IsOpen());
        EXPECT_TRUE(ProgrammerConnected());
        EXPECT_TRUE(PowerPresent());
        PowerOn();
        EXPECT_TRUE(rig.chip.Powered());
        // Right after power on the chip is still in its power-up time; the rig's Sleep below is
        // long enough to end it.
        EXPECT_FALSE(GetRDY());  // starting up
        rig.system.Sleep(20);
        EXPECT_TRUE(GetRDY());
        PowerOff();
        EXPECT_FALSE(rig.chip.Powered());
    }
    EXPECT_EQ(LPT, nullptr);
}

// RxByte and TxByte against the chip model: a page written and read back.
TEST(RigLines, PageRoundTripThroughTheChip) {
    sim::SimRig rig;
    PowerOn();
    rig.system.Sleep(500);
    // Drops CS and sends the header, leaving CS low so the caller can add data or read before
    // raising it.
    auto command = [](std::initializer_list<std::uint8_t> Bytes) {
        SetCS(false);
        for (auto b : Bytes) TxByte(b);
    };
    // Each GetRDY is a status read that costs simulated time, so this empty loop moves the clock
    // on until the chip finishes.
    auto waitReady = [&] {
        for (int i = 0; i < 100000 && !GetRDY(); ++i) {
        }
        ASSERT_TRUE(GetRDY());
    };
    std::vector<std::uint8_t> data(sim::SimChip::kPageSize);
    // Byte i is i ^ (i >> 3); for example, byte 9 is 9 ^ 1 = 8.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 3));
    command({0x84, 0x00, 0x00, 0x00});
    for (auto b : data) TxByte(b);
    SetCS(true);
    waitReady();
    // 0x14 >> 2 is 5; the same address is used again to copy the page back into the buffer.
    command({0x83, 0x00, 0x14, 0x00});  // page 5
    SetCS(true);
    waitReady();
    command({0x53, 0x00, 0x14, 0x00});
    SetCS(true);
    waitReady();
    // A buffer read needs the don't-care fifth byte before data comes out.
    command({0x54, 0x00, 0x00, 0x00, 0x00});
    std::vector<std::uint8_t> back(data.size());
    for (auto& b : back) b = RxByte();
    SetCS(true);
    PowerOff();
    // The bytes read back have gone through page 5 and back into the buffer, and the page itself
    // is also checked in the model.
    EXPECT_EQ(back, data);
    auto page = rig.chip.Page(5);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), data.begin()));
    EXPECT_TRUE(rig.chip.Faults().empty());
    EXPECT_FALSE(rig.chip.Powered());
}

}  // namespace
}  // namespace kemrup
