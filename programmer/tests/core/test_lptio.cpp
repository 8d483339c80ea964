// The parallel-port object over the simulated platform: how it opens the port
// access on each family, which registers its calls reach, and what it does
// when the port cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "programmer/core/LPTIO.h"
#include "programmer/sim/SimHardware.h"
#include "programmer/sim/SimPortSystem.h"

namespace kemrup {
namespace {

using sim::SimPortSystem;
using sim::SimStep;

// Port registers that remember the last value written and read back a status
// byte the test sets.
class FakePort : public sim::PortHardware {
  public:
    // Register 1 answers with the test-set status byte, not the last value written to it, so a
    // write to register 1 is stored but never read back; every other register echoes its last
    // write. Reg indexes a three-byte array, so only 0 to 2 are in range.
    std::uint8_t ReadRegister(int Reg) override {
        reads.push_back(Reg);
        return Reg == 1 ? status : regs[Reg];
    }
    // Each write is logged in order as a (register, value) pair and also stored, so a later read
    // of register 0 or 2 returns it.
    void WriteRegister(int Reg, std::uint8_t Value) override {
        writes.push_back({Reg, Value});
        regs[Reg] = Value;
    }
    // The tests read the data byte from index 0 and the control byte from index 2.
    std::uint8_t regs[3] = {0, 0, 0};
    std::uint8_t status = 0;
    // Register numbers of every read in call order; the tests use it to check which registers were
    // read and how often.
    std::vector<int> reads;
    std::vector<std::pair<int, std::uint8_t>> writes;
};

// Driver path that the default simulation leads the constructor to build; compared verbatim with
// DriverPath() and with the path the service was registered under.
const char* const kDriverInFolder = "C:\\Kemrup\\LPTWDMIO.SYS";
// Recorded argument text of each device open, compared verbatim against the simulator's
// formatting.
const char* const kDeviceOpen = "\\\\.\\LPTAccessAgent,0xC0000000,0x3,0x3,0x80";

// Fixture shared by the TLPTPort tests: the simulated platform with the fake registers attached
// and register calls recorded, so port instructions and device-control calls show up in Calls()
// next to the setup calls.
class LptTest : public ::testing::Test {
  protected:
    // The port is attached before any TLPTPort exists, so register accesses from both the driver
    // path and the direct path land in hw_.
    LptTest() {
        system_.AttachPort(&hw_);
        system_.SetRecordRegisterCalls(true);
    }

    // Names of the recorded calls, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& c : system_.Calls()) out.push_back(c.name);
        return out;
    }
    // Argument texts of every recorded call with this name, in call order; empty when no such call
    // was made.
    std::vector<std::string> ArgsOf(const std::string& Name) const {
        std::vector<std::string> out;
        for (const auto& c : system_.Calls()) {
            if (c.name == Name) out.push_back(c.args);
        }
        return out;
    }
    std::size_t Count(const std::string& Name) const { return system_.CallCount(Name); }

    // Declared before system_ because system_ takes it in its initializer and members are built in
    // declaration order.
    sim::SimClock clock_;
    SimPortSystem system_{clock_};
    FakePort hw_;
};

using Strs = std::vector<std::string>;

TEST_F(LptTest, NtWithDevicePresentMakesNoServiceCall) {
    system_.SetLastError(5);  // left over from an earlier call
    TLPTPort port(system_);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.IsNT());
    EXPECT_FALSE(port.DriverStarted());
    EXPECT_EQ(port.AdvApi(), 0u);
    EXPECT_TRUE(port.DriverPath().empty());
    EXPECT_EQ(Names(), (Strs{"GetVersionExA", "CreateFileA"}));
    EXPECT_EQ(ArgsOf("CreateFileA"), (Strs{kDeviceOpen}));
    // The last-error code is cleared before the device is opened, which
    // leaves it as it is when it opens.
    EXPECT_EQ(system_.GetLastError(), 0u);
}

// With the device absent, the first open fails and the constructor goes through the service steps
// in this order: load the library, open the manager, look up the program folder, register and
// start the service, close both service handles, then open the device a second time.
TEST_F(LptTest, NtWithoutDeviceRegistersStartsAndOpens) {
    system_.SetDevicePresent(false);
    TLPTPort port(system_);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.DriverStarted());
    EXPECT_NE(port.AdvApi(), 0u);
    EXPECT_EQ(port.DriverPath(), kDriverInFolder);
    EXPECT_EQ(Names(),
              (Strs{"GetVersionExA", "CreateFileA", "LoadLibraryA", "OpenSCManagerA", "ProgramFolder", "CreateServiceA",
                    "StartServiceA", "CloseServiceHandle", "CloseServiceHandle", "CreateFileA"}));
    EXPECT_EQ(ArgsOf("LoadLibraryA"), (Strs{"ADVAPI32.DLL"}));
    EXPECT_EQ(ArgsOf("OpenSCManagerA"), (Strs{"nil,nil,0xF003F"}));
    ASSERT_EQ(ArgsOf("CreateServiceA").size(), 1u);
    const std::string create = ArgsOf("CreateServiceA")[0];
    // The pattern starts with a comma, so whatever the recorded text holds before the service name
    // is not compared.
    EXPECT_NE(create.find(",LPTwdmio,LPT port direct access service,0xF01FF,0x1,0x3,0x1,"
                          "C:\\Kemrup\\LPTWDMIO.SYS,nil,nil,nil,nil,nil"),
              std::string::npos)
        << create;
    // Started with no arguments: a count of 0 and a vector whose one entry is nil.
    ASSERT_EQ(ArgsOf("StartServiceA").size(), 1u);
    EXPECT_NE(ArgsOf("StartServiceA")[0].find(",0,[nil]"), std::string::npos);
    EXPECT_EQ(ArgsOf("CreateFileA"), (Strs{kDeviceOpen, kDeviceOpen}));
    EXPECT_TRUE(system_.ServiceRunning());
    EXPECT_EQ(system_.ServicePath(), kDriverInFolder);
    // Manager and service handles are closed again; the library stays loaded.
    EXPECT_EQ(system_.OpenServiceHandles(), 0u);
    EXPECT_EQ(system_.LoadedLibraries(), 1u);
}

// The driver file is absent from the program folder but present where an earlier registration
// points. CreateServiceA is still tried once; the existing service is then reached through
// OpenServiceA, and it runs from its stored path.
TEST_F(LptTest, ServiceRegisteredEarlierIsOpenedWithItsPathKept) {
    system_.SetDevicePresent(false);
    system_.SetDriverFilePresent(false);
    system_.AddFile("D:\\Old\\LPTWDMIO.SYS");
    system_.RegisterServiceEarlier("D:\\Old\\LPTWDMIO.SYS");
    TLPTPort port(system_);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.DriverStarted());
    EXPECT_EQ(Count("CreateServiceA"), 1u);
    EXPECT_EQ(ArgsOf("OpenServiceA").size(), 1u);
    EXPECT_NE(ArgsOf("OpenServiceA")[0].find(",LPTwdmio,0xF01FF"), std::string::npos);
    EXPECT_EQ(system_.ServicePath(), "D:\\Old\\LPTWDMIO.SYS");
    EXPECT_TRUE(system_.ServiceRunning());
}

// DriverStarted is true even though the service never runs, as in the StartService failure case
// below; only IsOpen tells whether the port can be used, and the handle stays invalid.
TEST_F(LptTest, DriverFileMissingLeavesServiceRegisteredAndPortUnusable) {
    system_.SetDevicePresent(false);
    system_.SetDriverFilePresent(false);
    TLPTPort port(system_);
    EXPECT_TRUE(port.DriverStarted());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Handle(), WIN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Count("StartServiceA"), 1u);
    EXPECT_EQ(Count("CreateFileA"), 2u);
    EXPECT_TRUE(system_.ServiceRegistered());
    EXPECT_FALSE(system_.ServiceRunning());
}

// A service step that fails leads straight to the second open of the device.
struct StepFailure {
    // Instance name, used as the test-name suffix.
    const char* label;
    // Steps the simulator fails with access denied.
    std::vector<SimStep> failing;
    bool libraryLoaded;
    bool driverPathBuilt;
    bool driverStarted;
    // Calls that must not be made at all once the failing step is reached.
    std::vector<std::string> absentCalls;
};

class LptStepFailureTest : public LptTest, public ::testing::WithParamInterface<StepFailure> {};

// In every case the constructor gives up on the service, ends with the second device open, and
// leaves no service handle open.
TEST_P(LptStepFailureTest, FallsThroughToSecondOpen) {
    const StepFailure& p = GetParam();
    system_.SetDevicePresent(false);
    for (SimStep s : p.failing) system_.FailStep(s, sim::WIN_ERROR_ACCESS_DENIED);
    TLPTPort port(system_);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(Count("CreateFileA"), 2u);
    EXPECT_EQ(Names().back(), "CreateFileA");
    EXPECT_EQ(port.AdvApi() != 0, p.libraryLoaded);
    EXPECT_EQ(system_.LoadedLibraries(), p.libraryLoaded ? 1u : 0u);
    EXPECT_EQ(!port.DriverPath().empty(), p.driverPathBuilt);
    EXPECT_EQ(port.DriverStarted(), p.driverStarted);
    for (const auto& name : p.absentCalls) EXPECT_EQ(Count(name), 0u) << name;
    EXPECT_EQ(system_.OpenServiceHandles(), 0u);
}

// The recorded call order puts ProgramFolder after OpenSCManagerA, so a refused manager leaves the
// driver path unbuilt while a loaded library stays loaded. A failed start still counts as started,
// which is why only the last case expects driverStarted.
INSTANTIATE_TEST_SUITE_P(
    Steps, LptStepFailureTest,
    ::testing::Values(
        StepFailure{"LoadLibrary", {SimStep::LoadLibrary}, false, false, false, {"OpenSCManagerA", "CreateServiceA"}},
        StepFailure{"OpenSCManager",
                    {SimStep::OpenSCManager},
                    true,
                    false,
                    false,
                    {"CreateServiceA", "OpenServiceA", "StartServiceA", "CloseServiceHandle"}},
        StepFailure{"CreateAndOpenService",
                    {SimStep::CreateService, SimStep::OpenService},
                    true,
                    true,
                    false,
                    {"StartServiceA"}},
        StepFailure{"StartService", {SimStep::StartService}, true, true, true, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The older family never loads the service library: one open fails and the port falls back to port
// instructions. Selector 0x20 gives base 0x378. Status 0x5A reads back as 0xDA because bit 7 is
// flipped, and control levels 0x01 are written as 0x0A because the low bits are XORed with 0x0B.
TEST_F(LptTest, OlderFamilyWithoutDeviceUsesPortInstructions) {
    system_.SetFamily(SimPortSystem::Family::Old);
    system_.SetDevicePresent(false);
    TLPTPort port(system_);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.IsNT());
    EXPECT_EQ(Count("LoadLibraryA"), 0u);
    EXPECT_EQ(Count("CreateFileA"), 1u);

    port.SetPortSelect(0x20);
    hw_.status = 0x5A;
    EXPECT_TRUE(port.WriteData(0xA5));
    EXPECT_EQ(port.ReadStatus(), 0xDA);
    EXPECT_TRUE(port.WriteControl(0x01));
    EXPECT_EQ(ArgsOf("PortOut"), (Strs{"0x378,0xA5", "0x37A,0xA"}));
    EXPECT_EQ(ArgsOf("PortIn"), (Strs{"0x379"}));
    EXPECT_EQ(Count("DeviceIoControl"), 0u);
    EXPECT_EQ(hw_.regs[0], 0xA5);
    EXPECT_EQ(hw_.regs[2], 0x0A);
}

// With the device present, the older family sends the same write through the driver instead of a
// port instruction.
TEST_F(LptTest, OlderFamilyWithDeviceUsesTheDriver) {
    system_.SetFamily(SimPortSystem::Family::Old);
    TLPTPort port(system_);
    port.SetPortSelect(0x20);
    EXPECT_TRUE(port.WriteData(0x03));
    EXPECT_EQ(Count("PortOut"), 0u);
    EXPECT_EQ(Count("DeviceIoControl"), 1u);
    EXPECT_EQ(hw_.regs[0], 0x03);
}

// The direct path's selector table: the high nibble of FPortSelect names the base.
struct SelectorCase {
    // Selector passed to SetPortSelect; 0 means SetPortSelect is not called.
    std::uint8_t select;
    // Expected base; data, status and control sit at base, base+1 and base+2.
    std::uint16_t base;
};

class LptSelectorTest : public LptTest, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(LptSelectorTest, DirectPathPortNumbers) {
    system_.SetFamily(SimPortSystem::Family::Old);
    system_.SetDevicePresent(false);
    TLPTPort port(system_);
    // For 0 the port keeps its initial selector; the expected 0x278 shows it maps like 0x00.
    if (GetParam().select != 0) port.SetPortSelect(GetParam().select);
    port.WriteData(0x11);
    port.ReadStatus();
    // Control levels 0x00 become raw 0x0B after the XOR with 0x0B, which is the ",0xB" expected
    // below.
    port.WriteControl(0x00);
    auto hex = [](unsigned V) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", V);
        return std::string(b);
    };
    const unsigned base = GetParam().base;
    EXPECT_EQ(ArgsOf("PortOut"), (Strs{hex(base) + ",0x11", hex(base + 2) + ",0xB"}));
    EXPECT_EQ(ArgsOf("PortIn"), (Strs{hex(base + 1)}));
}

// Only high nibbles 1 and 2 name their own bases; 0 and every other nibble listed fall back to
// 0x278.
INSTANTIATE_TEST_SUITE_P(Selectors, LptSelectorTest,
                         ::testing::Values(SelectorCase{0x00, 0x278}, SelectorCase{0x10, 0x3BC},
                                           SelectorCase{0x20, 0x378}, SelectorCase{0x30, 0x278},
                                           SelectorCase{0x40, 0x278}, SelectorCase{0x80, 0x278},
                                           SelectorCase{0xF0, 0x278}));

// The function takes the nibble value itself (0 to 15), not the whole selector byte, so 1 gives
// 0x3BC and 2 gives 0x378.
TEST(PortBaseOfSelector, Table) {
    for (int s = 0; s < 16; ++s) {
        const std::uint16_t want = s == 1 ? 0x3BC : s == 2 ? 0x378 : 0x278;
        EXPECT_EQ(PortBaseOfSelector(static_cast<std::uint8_t>(s)), want) << s;
    }
}

// Both working paths: the driver (NT, device present) and the port
// instructions (older family, no device) must put the same bytes into the
// registers.
enum class Path { Driver, Direct };

class LptRegisterTest : public LptTest, public ::testing::WithParamInterface<Path> {
  protected:
    // The Driver instance keeps the fixture defaults (NT, device present); Direct switches to the
    // older family with no device. The calls made while opening are cleared so every test counts
    // only its own accesses.
    void SetUp() override {
        if (GetParam() == Path::Direct) {
            system_.SetFamily(SimPortSystem::Family::Old);
            system_.SetDevicePresent(false);
        }
        port_ = std::make_unique<TLPTPort>(system_);
        port_->SetPortSelect(0x20);
        system_.ClearCalls();
    }
    std::unique_ptr<TLPTPort> port_;
};

TEST_P(LptRegisterTest, WriteControlUndoesInversions) {
    // Pairs of (levels, raw register). The low bits are XORed with 0x0B and the high nibble passes
    // through: 0x01 becomes 0x0A, and 0xF4 becomes 0xFF.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0x01, 0x0A}, {0x00, 0x0B}, {0x0B, 0x00}, {0xF4, 0xFF}};
    for (const auto& [levels, raw] : cases) {
        EXPECT_TRUE(port_->WriteControl(levels));
        EXPECT_EQ(hw_.regs[2], raw) << int(levels);
    }
}

TEST_P(LptRegisterTest, ReadStatusUndoesBusyInversion) {
    // Pairs of (raw status, levels): only bit 7 is flipped, so 0x5A reads as 0xDA. Each call reads
    // register 1 once, as the read log shows.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0x00, 0x80}, {0xFF, 0x7F}, {0x5A, 0xDA}, {0x80, 0x00}};
    for (const auto& [raw, levels] : cases) {
        hw_.status = raw;
        EXPECT_EQ(port_->ReadStatus(), levels) << int(raw);
    }
    EXPECT_EQ(hw_.reads, (std::vector<int>{1, 1, 1, 1}));
}

TEST_P(LptRegisterTest, WriteDataIsUnchanged) {
    for (int v : {0x00, 0x03, 0x80, 0xFF}) {
        EXPECT_TRUE(port_->WriteData(static_cast<std::uint8_t>(v)));
        EXPECT_EQ(hw_.regs[0], v);
    }
    // One register access per WriteData call, on either path.
    EXPECT_EQ(system_.RegisterAccesses(), 4u);
}

// A count of zero returns false on both calls without touching the record, the driver or the
// registers.
TEST_P(LptRegisterTest, CountZeroTouchesNothing) {
    TPortIORec rec{0x21, 0x77};
    EXPECT_FALSE(port_->ReadPorts(&rec, 0));
    EXPECT_FALSE(port_->WritePorts(&rec, 0));
    EXPECT_EQ(rec.Addr, 0x21);
    EXPECT_EQ(rec.Data, 0x77);
    EXPECT_EQ(system_.RegisterAccesses(), 0u);
    EXPECT_EQ(Count("DeviceIoControl") + Count("PortIn") + Count("PortOut"), 0u);
}

// ReadPorts hands back raw register values: status 0x3C comes back as stored, unlike ReadStatus.
// The low nibble of each Addr picks the register. The driver path packs all three two-byte records
// into one call (6 bytes in and out); the direct path makes one port instruction per record.
TEST_P(LptRegisterTest, SeveralRecordsInOneCall) {
    hw_.status = 0x3C;
    hw_.regs[0] = 0x11;
    hw_.regs[2] = 0x22;
    TPortIORec recs[3] = {{0x20, 0}, {0x21, 0}, {0x22, 0}};
    EXPECT_TRUE(port_->ReadPorts(recs, 3));
    EXPECT_EQ(recs[0].Data, 0x11);
    EXPECT_EQ(recs[1].Data, 0x3C);
    EXPECT_EQ(recs[2].Data, 0x22);
    EXPECT_EQ(hw_.reads, (std::vector<int>{0, 1, 2}));
    if (GetParam() == Path::Driver) {
        EXPECT_EQ(Count("DeviceIoControl"), 1u);
        EXPECT_NE(ArgsOf("DeviceIoControl")[0].find(",0x220050,20:00 21:00 22:00,6,6"), std::string::npos);
    } else {
        EXPECT_EQ(Count("PortIn"), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LptRegisterTest, ::testing::Values(Path::Driver, Path::Direct),
                         [](const auto& info) { return info.param == Path::Driver ? "Driver" : "Direct"; });

// On the driver path, each single-register call is its own device-control call with one two-byte
// record. The control record already carries the XORed value 0A, and the status read sends 00 in
// its data byte.
TEST_F(LptTest, DriverRecordsCarryTheSelectedAddress) {
    TLPTPort port(system_);
    port.SetPortSelect(0x20);
    system_.ClearCalls();
    port.WriteData(0x5A);
    port.WriteControl(0x01);
    port.ReadStatus();
    EXPECT_EQ(ArgsOf("DeviceIoControl").size(), 3u);
    const auto args = ArgsOf("DeviceIoControl");
    EXPECT_NE(args[0].find(",0x220060,20:5A,2,2"), std::string::npos) << args[0];
    EXPECT_NE(args[1].find(",0x220060,22:0A,2,2"), std::string::npos) << args[1];
    EXPECT_NE(args[2].find(",0x220050,21:00,2,2"), std::string::npos) << args[2];
}

// A refused manager leaves no device open. Every call then returns without reaching the system:
// reads give zero data, so ReadStatus answers 0x80 (zero with bit 7 flipped), writes return false,
// and the record stays as it was.
TEST_F(LptTest, UnusableStateTouchesNothing) {
    system_.SetDevicePresent(false);
    system_.FailStep(SimStep::OpenSCManager, sim::WIN_ERROR_ACCESS_DENIED);
    TLPTPort port(system_);
    ASSERT_FALSE(port.IsOpen());
    port.SetPortSelect(0x20);
    system_.ClearCalls();
    hw_.status = 0x00;

    EXPECT_EQ(port.ReadStatus(), 0x80);
    EXPECT_EQ(port.ReadPort(0), 0x00);
    EXPECT_FALSE(port.WriteData(0x03));
    EXPECT_FALSE(port.WriteControl(0x01));
    EXPECT_FALSE(port.WritePort(2, 0x00));
    TPortIORec rec{0x21, 0x55};
    EXPECT_FALSE(port.ReadPorts(&rec, 1));
    EXPECT_FALSE(port.WritePorts(&rec, 1));
    EXPECT_EQ(rec.Data, 0x55);

    EXPECT_TRUE(system_.Calls().empty());
    EXPECT_EQ(system_.RegisterAccesses(), 0u);
    EXPECT_TRUE(hw_.reads.empty());
    EXPECT_TRUE(hw_.writes.empty());
}

// A device-control error makes each call return false, but reads still pass the returned data
// through, so the status 0x3C still comes back, as 0xBC through ReadStatus. Clearing the error
// makes the next write succeed.
TEST_F(LptTest, NonZeroLastErrorGivesFalseButReadKeepsData) {
    TLPTPort port(system_);
    port.SetPortSelect(0x20);
    system_.SetDeviceControlError(31);
    hw_.status = 0x3C;
    EXPECT_FALSE(port.WriteData(0x03));
    EXPECT_FALSE(port.WriteControl(0x00));
    TPortIORec rec{0x21, 0};
    EXPECT_FALSE(port.ReadPorts(&rec, 1));
    EXPECT_EQ(rec.Data, 0x3C);
    EXPECT_EQ(port.ReadPort(1), 0x3C);
    EXPECT_EQ(port.ReadStatus(), 0xBC);

    system_.SetDeviceControlError(0);
    EXPECT_TRUE(port.WriteData(0x03));
}

// A stale last-error code does not make a successful write report failure, because it is cleared
// before the call.
TEST_F(LptTest, LastErrorLeftOverFromEarlierCallIsCleared) {
    TLPTPort port(system_);
    port.SetPortSelect(0x20);
    system_.SetLastError(5);
    EXPECT_TRUE(port.WriteData(0x01));
}

// A port that started the service removes it on destruction: close the device, reopen the manager
// and the service, delete it, close both handles, then free the library.
TEST_F(LptTest, DestroyAfterStartingTheServiceDeletesIt) {
    system_.SetDevicePresent(false);
    {
        TLPTPort port(system_);
        ASSERT_TRUE(port.IsOpen());
        system_.ClearCalls();
    }
    EXPECT_EQ(Names(), (Strs{"CloseHandle", "OpenSCManagerA", "OpenServiceA", "DeleteService", "CloseServiceHandle",
                             "CloseServiceHandle", "FreeLibrary"}));
    EXPECT_FALSE(system_.ServiceRegistered());
    EXPECT_EQ(system_.OpenHandles(), 0u);
    EXPECT_EQ(system_.LoadedLibraries(), 0u);
    EXPECT_EQ(system_.OpenServiceHandles(), 0u);
}

// With the device present at startup no service was involved, so only the device handle is closed.
TEST_F(LptTest, DestroyWithDevicePresentOnlyClosesIt) {
    {
        TLPTPort port(system_);
        system_.ClearCalls();
    }
    EXPECT_EQ(Names(), (Strs{"CloseHandle"}));
    EXPECT_EQ(system_.OpenHandles(), 0u);
}

// The library was loaded but no service started, so destruction makes no calls at all and the
// library stays loaded, unlike the case where the service started.
TEST_F(LptTest, DestroyWithoutAStartedServiceLeavesTheLibraryLoaded) {
    system_.SetDevicePresent(false);
    system_.FailStep(SimStep::OpenSCManager, sim::WIN_ERROR_ACCESS_DENIED);
    {
        TLPTPort port(system_);
        ASSERT_NE(port.AdvApi(), 0u);
        ASSERT_FALSE(port.DriverStarted());
        system_.ClearCalls();
    }
    EXPECT_EQ(Names(), Strs{});
    EXPECT_EQ(system_.LoadedLibraries(), 1u);
}

// When the manager is refused at destruction, the delete is skipped and the service stays
// registered, but the library is still freed.
TEST_F(LptTest, DestroyWhenManagerRefusedThenStillFreesTheLibrary) {
    system_.SetDevicePresent(false);
    {
        TLPTPort port(system_);
        ASSERT_TRUE(port.DriverStarted());
        system_.FailStep(SimStep::OpenSCManager, sim::WIN_ERROR_ACCESS_DENIED);
        system_.ClearCalls();
    }
    EXPECT_EQ(Names(), (Strs{"CloseHandle", "OpenSCManagerA", "FreeLibrary"}));
    EXPECT_TRUE(system_.ServiceRegistered());
    EXPECT_EQ(system_.LoadedLibraries(), 0u);
}

}  // namespace
}  // namespace kemrup
