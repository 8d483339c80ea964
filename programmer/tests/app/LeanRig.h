#pragma once
// A simulated programmer for whole-chip jobs in tests: the simulated
// AT45DB161B on the simulated cable, reached through a minimal port system of
// the older Windows family (port instructions straight to the cable, no
// driver calls), so that a job's 50 million register accesses stay cheap.
// Time is the rig's simulated clock: 1 us per register access, Sleep
// advancing it.
#include <memory>

#include "programmer/core/LPTIO.h"
#include "programmer/core/PortSystem.h"
#include "programmer/core/TxRxSPI.h"
#include "programmer/sim/SimCable.h"
#include "programmer/sim/SimChip.h"
#include "programmer/sim/SimHardware.h"

namespace kemrup::testing {

class LeanPortSystem : public PortSystem {
  public:
    LeanPortSystem(sim::SimClock& clock, sim::PortHardware& port) : clock_(clock), port_(port) {}

    std::uint32_t GetVersionPlatformId() override { return WIN_VER_PLATFORM_WIN32_WINDOWS; }
    THandle CreateFileA(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return WIN_INVALID_HANDLE_VALUE;
    }
    bool CloseHandle(THandle) override { return false; }
    bool DeviceIoControl(THandle, std::uint32_t, void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) override {
        return false;
    }
    HModule LoadLibraryA(const std::string&) override { return 0; }
    bool FreeLibrary(HModule) override { return false; }
    ScHandle OpenSCManagerA(const char*, const char*, std::uint32_t) override { return 0; }
    bool CloseServiceHandle(ScHandle) override { return false; }
    ScHandle CreateServiceA(ScHandle, const char*, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t, const char*, const char*, std::uint32_t*, const char*, const char*,
                            const char*) override {
        return 0;
    }
    bool StartServiceA(ScHandle, std::uint32_t, const char**) override { return false; }
    ScHandle OpenServiceA(ScHandle, const char*, std::uint32_t) override { return 0; }
    bool DeleteService(ScHandle) override { return false; }
    std::string ProgramFolder() override { return "/"; }
    std::uint8_t PortIn(std::uint16_t port) override {
        return IsOurs(port) ? port_.ReadRegister(port - kBase) : std::uint8_t{0xFF};
    }
    void PortOut(std::uint16_t port, std::uint8_t value) override {
        if (IsOurs(port)) port_.WriteRegister(port - kBase, value);
    }
    void RetryPortClaim() override {}
    void Sleep(std::uint32_t ms) override { clock_.Advance(std::uint64_t{ms} * 1000); }
    std::uint64_t TickMs() override { return clock_.NowUs() / 1000; }

  private:
    static constexpr std::uint16_t kBase = 0x378;
    static bool IsOurs(std::uint16_t port) { return port >= kBase && port <= kBase + 2; }

    sim::SimClock& clock_;
    sim::PortHardware& port_;
};

// Clock, chip, cable and port system; `port` is opened and selected as the
// programmer does at start and made the program's port while the rig lives.
struct LeanRig {
    explicit LeanRig(const sim::ChipTiming& timing = sim::ChipTiming{}) {
        chip.SetTiming(timing);
        port = std::make_unique<TLPTPort>(system);
        port->SetPortSelect(0x20);
        LPT = port.get();
        DataReg = 0;
    }
    ~LeanRig() {
        if (LPT == port.get()) LPT = nullptr;
    }
    LeanRig(const LeanRig&) = delete;
    LeanRig& operator=(const LeanRig&) = delete;

    // Pin 1 (chip power) as the cable sees it, chip or no chip.
    bool PowerPin() const { return (cable.ControlPins() & 0x01) != 0; }

    sim::SimClock clock;
    sim::SimChip chip{clock};
    sim::SimCable cable{clock, &chip};
    LeanPortSystem system{clock, cable};
    std::unique_ptr<TLPTPort> port;
};

}  // namespace kemrup::testing
