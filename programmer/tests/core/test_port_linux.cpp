// The Linux backend over a fake /proc tree and a fake kernel: which device it
// finds for a base address, which ppdev calls a register access becomes, and
// how claims and failures behave.
#include <gtest/gtest.h>

#ifdef __linux__

#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem_linux.h"

namespace kemrup {
namespace {

namespace fs = std::filesystem;

// A kernel with a few parallel ports, each with its three registers.
class FakeOs : public LinuxOsCalls {
  public:
    // Control starts at 0x0C, so a test can tell whether the claim's 0x0B control write reached
    // the chip.
    struct Port {
        std::uint8_t data = 0, status = 0, control = 0x0C;
        bool claimed = false, exclusive = false;
    };

    // Devices are keyed by file name and every attempt is logged. An injected errno is returned
    // negated; names without a port, or any access mode other than read-write, get -ENOENT.
    // Descriptors are handed out from 10 upwards.
    int Open(const std::string& Path, int Flags) override {
        const std::string name = fs::path(Path).filename().string();
        opens.push_back(name);
        if (openErrors.count(name)) return -openErrors[name];
        if (!ports.count(name) || (Flags & O_ACCMODE) != O_RDWR) return -ENOENT;
        const int fd = nextFd++;
        fds[fd] = name;
        return fd;
    }
    // fds.at throws on a descriptor that was never opened or was already closed.
    int Close(int Fd) override {
        closed.push_back(fds.at(Fd));
        fds.erase(Fd);
        return 0;
    }
    // The call is logged before any injected error, so failed requests still appear in calls. A
    // permanent error in ioctlErrors is checked before a counted one in ioctlFailures. The claim
    // requests only set flags; every register request on an unclaimed port gets -EINVAL.
    int Ioctl(int Fd, unsigned long Request, void* Arg) override {
        const std::string& name = fds.at(Fd);
        Port& p = ports[name];
        auto* byte = static_cast<unsigned char*>(Arg);
        std::string call = name + ":" + RequestName(Request);
// GCC 12 at -O3 sees the string concatenation below, once inlined, as a memcpy that may overlap
// (-Wrestrict inside char_traits.h): a false alarm of that compiler, silenced for this line only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        if (Request == PPWDATA || Request == PPWCONTROL) call += "=" + Hex(*byte);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        calls.push_back(call);
        if (auto it = ioctlErrors.find(RequestName(Request)); it != ioctlErrors.end()) return -it->second;
        if (auto it = ioctlFailures.find(RequestName(Request)); it != ioctlFailures.end() && it->second.times > 0) {
            --it->second.times;
            return -it->second.error;
        }
        if (Request == PPEXCL) {
            p.exclusive = true;
        } else if (Request == PPCLAIM) {
            p.claimed = true;
        } else if (Request == PPRELEASE) {
            p.claimed = false;
        } else {
            if (!p.claimed) return -EINVAL;
            if (Request == PPRDATA) *byte = p.data;
            if (Request == PPRSTATUS) *byte = p.status;
            if (Request == PPRCONTROL) *byte = p.control;
            if (Request == PPWDATA) p.data = *byte;
            if (Request == PPWCONTROL) p.control = *byte;
        }
        return 0;
    }

    // Name by which requests are logged and by which the error maps are keyed; any other request
    // is "other".
    static std::string RequestName(unsigned long R) {
        if (R == PPEXCL) return "PPEXCL";
        if (R == PPCLAIM) return "PPCLAIM";
        if (R == PPRELEASE) return "PPRELEASE";
        if (R == PPRDATA) return "PPRDATA";
        if (R == PPWDATA) return "PPWDATA";
        if (R == PPRSTATUS) return "PPRSTATUS";
        if (R == PPRCONTROL) return "PPRCONTROL";
        if (R == PPWCONTROL) return "PPWCONTROL";
        return "other";
    }
    // Two uppercase hex digits, so 0x0B is logged as "0B".
    static std::string Hex(unsigned V) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X", V);
        return b;
    }

    // Kernel ports keyed by device file name, e.g. "parport1".
    std::map<std::string, Port> ports;
    // Errno that opening the named device returns every time.
    std::map<std::string, int> openErrors;
    // Errno that the named request returns every time, on every port.
    std::map<std::string, int> ioctlErrors;
    // A request that fails with error for its next `times` calls only.
    struct Failure {
        int error;
        int times;
    };
    // Keyed by request name, like ioctlErrors.
    std::map<std::string, Failure> ioctlFailures;
    // Open descriptors mapped to device name; empty again once the system has closed everything.
    std::map<int, std::string> fds;
    std::vector<std::string> opens, closed, calls;
    int nextFd = 10;
};

// Each test gets its own temporary /proc tree. The "default" directory sits beside the port
// directories and never shows up in FoundPorts.
class LinuxPortTest : public ::testing::Test {
  protected:
    LinuxPortTest() {
        std::string tmpl = (fs::temp_directory_path() / "kemrup-proc-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the string's own data is passed and
        // the result names that filled-in path.
        root_ = mkdtemp(tmpl.data());
        fs::create_directories(root_ / "proc" / "sys" / "dev" / "parport" / "default");
        os_ = std::make_shared<FakeOs>();
    }
    ~LinuxPortTest() override { fs::remove_all(root_); }

    // A port as the kernel lists it, and its device.
    void AddPort(int N, const std::string& BaseAddr, bool Device = true) {
        const fs::path dir = root_ / "proc" / "sys" / "dev" / "parport" / ("parport" + std::to_string(N));
        fs::create_directories(dir);
        std::ofstream(dir / "base-addr") << BaseAddr << "\n";
        if (Device) os_->ports["parport" + std::to_string(N)];
    }
    std::unique_ptr<LinuxPortSystem> MakeSystem() {
        // The system is given the shared fake kernel plus the proc and dev roots under the
        // temporary directory.
        return std::make_unique<LinuxPortSystem>(os_, (root_ / "proc").string(), (root_ / "dev").string());
    }

    fs::path root_;
    std::shared_ptr<FakeOs> os_;
};

using Strs = std::vector<std::string>;

TEST_F(LinuxPortTest, FindsThePortByBaseAndClaimsOnlyIt) {
    AddPort(0, "632\t1656");  // 0x278
    AddPort(1, "888\t1912");  // 0x378
    AddPort(2, "956\t-1");    // 0x3BC
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.IsNT());
    EXPECT_FALSE(port.DriverStarted());
    EXPECT_EQ(port.AdvApi(), 0u);
    port.SetPortSelect(0x20);
    // The first register access claims the port: exclusive, claim, the power-off control byte
    // 0x0B, then the write itself. Only the port whose base matches the selector is touched.
    EXPECT_TRUE(os_->calls.empty());  // opening claims nothing

    EXPECT_TRUE(port.WriteData(0x03));
    EXPECT_EQ(os_->calls,
              (Strs{"parport1:PPEXCL", "parport1:PPCLAIM", "parport1:PPWCONTROL=0B", "parport1:PPWDATA=03"}));
    EXPECT_FALSE(os_->ports["parport0"].claimed);
    EXPECT_FALSE(os_->ports["parport2"].claimed);
    EXPECT_EQ(os_->ports["parport1"].data, 0x03);
}

// Each register call becomes exactly one ppdev call with the raw value.
TEST_F(LinuxPortTest, RegisterMapping) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    // This first access claims the port; clearing the log afterwards leaves only the calls the
    // register accesses make.
    ASSERT_TRUE(port.WriteControl(0x00));  // claims the port
    os_->calls.clear();

    auto& hw = os_->ports["parport0"];
    EXPECT_TRUE(port.WriteControl(0x01));
    // Levels 0x01 reach the chip as 0x0A after the XOR with 0x0B, while ReadPort below returns raw
    // register values with no inversion.
    EXPECT_EQ(hw.control, 0x0A);
    EXPECT_TRUE(port.WriteControl(0x00));
    EXPECT_EQ(hw.control, 0x0B);
    EXPECT_TRUE(port.WriteData(0xA5));
    EXPECT_EQ(hw.data, 0xA5);
    hw.status = 0x00;
    EXPECT_EQ(port.ReadStatus(), 0x80);
    hw.status = 0xFF;
    EXPECT_EQ(port.ReadStatus(), 0x7F);
    EXPECT_EQ(port.ReadPort(0), 0xA5);
    EXPECT_EQ(port.ReadPort(2), 0x0B);
    EXPECT_EQ(os_->calls,
              (Strs{"parport0:PPWCONTROL=0A", "parport0:PPWCONTROL=0B", "parport0:PPWDATA=A5", "parport0:PPRSTATUS",
                    "parport0:PPRSTATUS", "parport0:PPRDATA", "parport0:PPRCONTROL"}));
}

// The claim writes 0x0B to the control register before the first access, even when that access is
// a read.
TEST_F(LinuxPortTest, ClaimLeavesChipPowerOffBeforeAnyRead) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    port.ReadStatus();
    EXPECT_EQ(os_->calls,
              (Strs{"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B", "parport0:PPRSTATUS"}));
    EXPECT_EQ(os_->ports["parport0"].control, 0x0B);
}

// The read records return raw values: status 0x3C as stored, and control 0x0B as the claim left
// it. Addr is left unchanged.
TEST_F(LinuxPortTest, SeveralRecordsServedInOrder) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    os_->ports["parport0"].status = 0x3C;
    TPortIORec recs[3] = {{0x20, 0x42}, {0x21, 0}, {0x22, 0x04}};
    ASSERT_TRUE(port.WritePorts(&recs[0], 1));
    ASSERT_TRUE(port.ReadPorts(&recs[1], 2));
    EXPECT_EQ(recs[1].Data, 0x3C);
    EXPECT_EQ(recs[2].Data, 0x0B);
    EXPECT_EQ(recs[1].Addr, 0x21);
}

// Selector naming: 0x10 -> 0x3BC, 0x20 -> 0x378, others -> 0x278.
struct SelectCase {
    std::uint8_t select;
    const char* device;
};

class LinuxSelectTest : public LinuxPortTest, public ::testing::WithParamInterface<SelectCase> {};

// Only the port named by the selector is claimed and written; the others keep data 0.
TEST_P(LinuxSelectTest, RecordGoesToNamedPort) {
    AddPort(0, "632\t1656");
    AddPort(1, "888\t1912");
    AddPort(2, "956\t-1");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(GetParam().select);
    ASSERT_TRUE(port.WriteData(0x55));
    for (const auto& [name, p] : os_->ports) {
        EXPECT_EQ(p.claimed, name == GetParam().device) << name;
        EXPECT_EQ(p.data, name == GetParam().device ? 0x55 : 0x00) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Selectors, LinuxSelectTest,
                         ::testing::Values(SelectCase{0x00, "parport0"}, SelectCase{0x10, "parport2"},
                                           SelectCase{0x20, "parport1"}, SelectCase{0x30, "parport0"},
                                           SelectCase{0xF0, "parport0"}));

// Selector 0x10 names 0x3BC, which has no port here, so the write fails with ENODEV before any
// kernel call. Nothing is read, so the zero data with bit 7 flipped gives 0x80.
TEST_F(LinuxPortTest, RecordForMissingPortFails) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x10);
    EXPECT_FALSE(port.WriteData(0x01));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(ENODEV));
    EXPECT_EQ(port.ReadStatus(), 0x80);  // nothing read: Data stays 0
    EXPECT_TRUE(os_->calls.empty());
}

// The printer driver holds the port at the first use: every access fails
// without trying again until RetryPortClaim, after which the next access
// claims the freed port.
TEST_F(LinuxPortTest, FailedClaimIsTriedAgainOnlyAfterRetryPortClaim) {
    AddPort(0, "888\t1912");
    // Permanent until cleared below, so the first claim attempt fails.
    os_->ioctlErrors["PPEXCL"] = EBUSY;
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    ASSERT_TRUE(port.IsOpen());
    port.SetPortSelect(0x20);
    EXPECT_FALSE(port.WriteData(0x01));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(EBUSY));
    os_->ioctlErrors.clear();  // lp lets the port go
    EXPECT_FALSE(port.WriteControl(0x00));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(port.ReadStatus(), 0x80);
    // The failed claim is remembered: later accesses fail with the same code and no new kernel
    // call, even after the port is free.
    EXPECT_EQ(os_->calls, (Strs{"parport0:PPEXCL"}));

    sys->RetryPortClaim();
    EXPECT_EQ(os_->calls.size(), 1u);  // the retry itself touches nothing
    EXPECT_TRUE(port.WriteData(0x02));
    EXPECT_TRUE(port.WriteData(0x03));
    EXPECT_EQ(os_->calls, (Strs{"parport0:PPEXCL", "parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B",
                                "parport0:PPWDATA=02", "parport0:PPWDATA=03"}));
    EXPECT_TRUE(os_->ports["parport0"].claimed);
    EXPECT_EQ(os_->ports["parport0"].data, 0x03);
}

// Each retry makes exactly one new claim attempt, exclusive then claim, and a failure puts the
// port back in the failed state until the next retry.
TEST_F(LinuxPortTest, RetryWhilePortIsStillHeldTriesOnceAndFailsAgain) {
    AddPort(0, "888\t1912");
    os_->ioctlErrors["PPCLAIM"] = EBUSY;
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    EXPECT_FALSE(port.WriteData(0x01));
    sys->RetryPortClaim();
    EXPECT_FALSE(port.WriteData(0x01));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(port.ReadStatus(), 0x80);
    EXPECT_EQ(os_->calls, (Strs{"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPEXCL", "parport0:PPCLAIM"}));
}

// A retry does not touch a claim that succeeded: the next write goes straight to the data
// register, and a port that was never selected stays unclaimed.
TEST_F(LinuxPortTest, RetryLeavesAClaimedPortAndAPortNeverUsedAlone) {
    AddPort(0, "632\t1656");
    AddPort(1, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    ASSERT_TRUE(port.WriteData(0x01));
    os_->calls.clear();
    sys->RetryPortClaim();
    EXPECT_TRUE(port.WriteData(0x02));
    EXPECT_EQ(os_->calls, (Strs{"parport1:PPWDATA=02"}));
    EXPECT_FALSE(os_->ports["parport0"].claimed);
}

// The control write right after the claim keeps the chip unpowered: a failed
// write is made once more; when that fails too, the port is given back.
struct ControlWriteCase {
    // How many PPWCONTROL calls fail with EIO before they succeed.
    int failures;
    bool claimed;
    // Exact kernel call log expected for the first write.
    std::vector<std::string> calls;
};

class LinuxClaimControlTest : public LinuxPortTest, public ::testing::WithParamInterface<ControlWriteCase> {};

TEST_P(LinuxClaimControlTest, ControlWriteAfterClaim) {
    AddPort(0, "888\t1912");
    os_->ioctlFailures["PPWCONTROL"] = {EIO, GetParam().failures};
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    EXPECT_EQ(port.WriteData(0x01), GetParam().claimed);
    EXPECT_EQ(sys->GetLastError(), GetParam().claimed ? 0u : static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(os_->calls, GetParam().calls);
    EXPECT_EQ(os_->ports["parport0"].claimed, GetParam().claimed);
    EXPECT_EQ(os_->ports["parport0"].control, GetParam().claimed ? 0x0B : 0x0C);
}

// No failure: one control write. One failure: the write is made once more and the claim stands.
// Two failures: the port is released, the error is EIO and the control register keeps its initial
// 0x0C.
INSTANTIATE_TEST_SUITE_P(
    Failures, LinuxClaimControlTest,
    ::testing::Values(
        ControlWriteCase{
            0, true, {"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B", "parport0:PPWDATA=01"}},
        ControlWriteCase{1,
                         true,
                         {"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B", "parport0:PPWCONTROL=0B",
                          "parport0:PPWDATA=01"}},
        ControlWriteCase{2,
                         false,
                         {"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B", "parport0:PPWCONTROL=0B",
                          "parport0:PPRELEASE"}}));

// A failing request sets the last-error code to its errno, and the next call that succeeds returns
// true again.
TEST_F(LinuxPortTest, FailingIoctlSetsLastError) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    ASSERT_TRUE(port.WriteData(0x00));
    os_->ioctlErrors["PPWDATA"] = EIO;
    EXPECT_FALSE(port.WriteData(0x01));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(EIO));
    // The code is the calling thread's: a failure on the job's thread leaves
    // the main thread's as it was.
    sys->SetLastError(0);
    std::uint32_t workerError = 0;
    std::thread([&] {
        EXPECT_FALSE(port.WriteData(0x01));
        workerError = sys->GetLastError();
    }).join();
    EXPECT_EQ(workerError, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(sys->GetLastError(), 0u);
    os_->ioctlErrors.clear();
    EXPECT_TRUE(port.WriteData(0x01));
}

// Without any /proc entry there is nothing to open: the port is unusable and no kernel call is
// made.
TEST_F(LinuxPortTest, NoPortsLeavesThePortUnusable) {
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.DriverStarted());
    EXPECT_TRUE(port.DriverPath().empty());
    EXPECT_FALSE(port.WriteData(0x01));
    EXPECT_TRUE(os_->calls.empty());
}

// One device failing to open does not stop the others. FoundPorts lists only the ones that opened,
// so a selector for 0x278 fails.
TEST_F(LinuxPortTest, OpensWhenAtLeastOneDeviceOpens) {
    AddPort(0, "632\t1656");
    AddPort(1, "888\t1912");
    os_->openErrors["parport0"] = EACCES;
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    ASSERT_TRUE(port.IsOpen());
    const auto found = sys->FoundPorts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].number, 1);
    EXPECT_EQ(found[0].base, 0x378);
    port.SetPortSelect(0x00);
    EXPECT_FALSE(port.WriteData(0x01));  // 0x278 could not be opened
}

// Both attempts come from the port object: the first open, then the second after the service steps
// fail, since this system refuses LoadLibraryA.
TEST_F(LinuxPortTest, NoDeviceOpensGivesUnusable) {
    AddPort(0, "888\t1912");
    os_->openErrors["parport0"] = EACCES;
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(os_->opens, (Strs{"parport0", "parport0"}));  // first and second attempt
}

// Skipped here: "junk" (no number), 99999 (above 0xFFFF) and "parportX" (no port number in its
// name). Only parport3 is found and opened.
TEST_F(LinuxPortTest, IgnoresEntriesThatAreNotPorts) {
    AddPort(3, "888\t1912");
    AddPort(4, "junk");
    AddPort(5, "99999\t1");  // not a 16-bit port address
    fs::create_directories(root_ / "proc" / "sys" / "dev" / "parport" / "parportX");
    std::ofstream(root_ / "proc" / "sys" / "dev" / "parport" / "parportX" / "base-addr") << "632\n";
    auto sys = MakeSystem();
    EXPECT_NE(sys->CreateFileA(LPT_DEVICE_PATH, WIN_GENERIC_READ_WRITE, WIN_FILE_SHARE_READ_WRITE, WIN_OPEN_EXISTING,
                               WIN_FILE_ATTRIBUTE_NORMAL),
              WIN_INVALID_HANDLE_VALUE);
    const auto found = sys->FoundPorts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].number, 3);
    EXPECT_EQ(os_->opens, (Strs{"parport3"}));
}

// Two entries share base 0x378; the lower-numbered port serves it, whatever order the entries were
// added in.
TEST_F(LinuxPortTest, LowerNumberServesASharedBase) {
    AddPort(7, "888\t1912");
    AddPort(2, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    ASSERT_TRUE(port.WriteData(0x01));
    EXPECT_TRUE(os_->ports["parport2"].claimed);
    EXPECT_FALSE(os_->ports["parport7"].claimed);
}

// Only the parallel-port device path opens. Library and manager calls return 0, and the platform
// reports itself as NT so TLPTPort takes the NT branch. None of these reach the kernel.
TEST_F(LinuxPortTest, OtherDevicePathsAndServiceCallsFail) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    EXPECT_EQ(sys->CreateFileA("\\\\.\\Other", WIN_GENERIC_READ_WRITE, WIN_FILE_SHARE_READ_WRITE, WIN_OPEN_EXISTING,
                               WIN_FILE_ATTRIBUTE_NORMAL),
              WIN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys->LoadLibraryA(LPT_SERVICE_LIBRARY), 0u);
    EXPECT_NE(sys->GetLastError(), 0u);
    EXPECT_EQ(sys->OpenSCManagerA(nullptr, nullptr, WIN_SC_MANAGER_ALL_ACCESS), 0u);
    EXPECT_EQ(sys->GetVersionPlatformId(), WIN_VER_PLATFORM_WIN32_NT);
    EXPECT_TRUE(os_->opens.empty());
}

// Each call is refused: an unknown handle, an unknown control code, an input shorter than one
// two-byte record, a read with no output buffer, register offset 4 (only 0 to 2 exist), and
// finally a handle that was closed.
TEST_F(LinuxPortTest, BadDeviceControlCallsFail) {
    AddPort(0, "888\t1912");
    auto sys = MakeSystem();
    const THandle h = sys->CreateFileA(LPT_DEVICE_PATH, WIN_GENERIC_READ_WRITE, WIN_FILE_SHARE_READ_WRITE,
                                       WIN_OPEN_EXISTING, WIN_FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, WIN_INVALID_HANDLE_VALUE);
    TPortIORec rec{0x21, 0};
    std::uint32_t n = 0;
    EXPECT_FALSE(sys->DeviceIoControl(h + 100, IOCTL_READ_PORTS, &rec, 2, &rec, 2, &n));
    EXPECT_FALSE(sys->DeviceIoControl(h, 0x220070, &rec, 2, &rec, 2, &n));
    EXPECT_FALSE(sys->DeviceIoControl(h, IOCTL_READ_PORTS, &rec, 1, &rec, 1, &n));
    EXPECT_FALSE(sys->DeviceIoControl(h, IOCTL_READ_PORTS, &rec, 2, nullptr, 0, &n));
    TPortIORec epp{0x24, 0};
    EXPECT_FALSE(sys->DeviceIoControl(h, IOCTL_READ_PORTS, &epp, 2, &epp, 2, &n));
    EXPECT_TRUE(sys->CloseHandle(h));
    EXPECT_FALSE(sys->DeviceIoControl(h, IOCTL_READ_PORTS, &rec, 2, &rec, 2, &n));
}

// Once the port is claimed, single records for it through the claiming handle
// go straight to the kernel; every other call keeps the checked answers.
TEST_F(LinuxPortTest, CallsBesideTheClaimedPortKeepTheirCheckedAnswers) {
    AddPort(0, "632\t1656");
    AddPort(1, "888\t1912");
    auto sys = MakeSystem();
    TLPTPort port(*sys);
    port.SetPortSelect(0x20);
    ASSERT_TRUE(port.WriteData(0x00));  // claims parport1 through the port's handle
    const THandle h = port.Handle();
    const THandle other = sys->CreateFileA(LPT_DEVICE_PATH, WIN_GENERIC_READ_WRITE, WIN_FILE_SHARE_READ_WRITE,
                                           WIN_OPEN_EXISTING, WIN_FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(other, WIN_INVALID_HANDLE_VALUE);
    os_->calls.clear();

    // One DeviceIoControl call with a single record: handle and code, the record sent, whether an
    // output buffer is given, and the expected result, last error and kernel calls.
    struct Case {
        THandle handle;
        std::uint32_t code;
        std::uint8_t addr, data;
        bool withOut;
        bool ok;
        std::uint32_t error;
        Strs calls;
    };
    // Handle "other" may also use the port that h claimed. A write to the status register succeeds
    // without a kernel call. Selector 0x00 claims parport0 through h, and 0x30 then reuses that
    // claim. Address 0x28 still selects base 0x378, register 0.
    const Case cases[] = {
        {h, IOCTL_WRITE_PORTS, 0x20, 0x11, true, true, 0, {"parport1:PPWDATA=11"}},
        {h, IOCTL_READ_PORTS, 0x22, 0, true, true, 0, {"parport1:PPRCONTROL"}},
        {other, IOCTL_WRITE_PORTS, 0x20, 0x44, true, true, 0, {"parport1:PPWDATA=44"}},
        {h, IOCTL_READ_PORTS, 0x21, 0, false, false, EINVAL, {}},
        {h, IOCTL_READ_PORTS, 0x24, 0, true, false, EINVAL, {}},
        {h, IOCTL_WRITE_PORTS, 0x21, 0x99, true, true, 0, {}},  // the status register takes no writes
        {h, 0x220070, 0x20, 0x55, true, false, EINVAL, {}},
        {h + 100, IOCTL_WRITE_PORTS, 0x20, 0x55, true, false, EBADF, {}},
        {h,
         IOCTL_WRITE_PORTS,
         0x00,
         0x66,
         true,
         true,
         0,
         {"parport0:PPEXCL", "parport0:PPCLAIM", "parport0:PPWCONTROL=0B", "parport0:PPWDATA=66"}},
        {h, IOCTL_WRITE_PORTS, 0x30, 0x77, true, true, 0, {"parport0:PPWDATA=77"}},
        {h, IOCTL_WRITE_PORTS, 0x28, 0x12, true, true, 0, {"parport1:PPWDATA=12"}},  // bit 3 is not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "addr " << int{c.addr} << " handle " << c.handle);
        os_->calls.clear();
        TPortIORec rec{c.addr, c.data};
        // Preset to 99 so the test sees it set to 2 after a successful read and to 0 after every
        // write or failure.
        std::uint32_t n = 99;
        // Cleared first so a success can be told apart from a failure that leaves the code
        // unchanged.
        sys->SetLastError(0);
        EXPECT_EQ(sys->DeviceIoControl(c.handle, c.code, &rec, 2, c.withOut ? &rec : nullptr, c.withOut ? 2 : 0, &n),
                  c.ok);
        EXPECT_EQ(sys->GetLastError(), c.error);
        EXPECT_EQ(n, c.ok && c.code == IOCTL_READ_PORTS ? 2u : 0u);
        EXPECT_EQ(os_->calls, c.calls);
    }
    EXPECT_EQ(os_->ports["parport1"].data, 0x12);
    EXPECT_EQ(os_->ports["parport0"].data, 0x77);

    // A closed handle is refused, also the one that claimed the port.
    ASSERT_TRUE(sys->CloseHandle(h));
    os_->calls.clear();
    TPortIORec rec{0x20, 0x01};
    EXPECT_FALSE(sys->DeviceIoControl(h, IOCTL_WRITE_PORTS, &rec, 2, &rec, 2, nullptr));
    EXPECT_EQ(sys->GetLastError(), static_cast<std::uint32_t>(EBADF));
    EXPECT_TRUE(os_->calls.empty());
    EXPECT_TRUE(sys->DeviceIoControl(other, IOCTL_WRITE_PORTS, &rec, 2, &rec, 2, nullptr));
    EXPECT_EQ(os_->calls, (Strs{"parport1:PPWDATA=01"}));
}

// Destroying the system releases only the port it claimed, with no other kernel call, and closes
// every device it opened, including the unclaimed parport0.
TEST_F(LinuxPortTest, EndReleasesClaimedPortsAndClosesDevices) {
    AddPort(0, "632\t1656");
    AddPort(1, "888\t1912");
    {
        auto sys = MakeSystem();
        TLPTPort port(*sys);
        port.SetPortSelect(0x20);
        port.WriteData(0x00);
        os_->calls.clear();
    }
    EXPECT_EQ(os_->calls, (Strs{"parport1:PPRELEASE"}));
    EXPECT_TRUE(os_->fds.empty());
}

}  // namespace
}  // namespace kemrup

#endif  // __linux__
