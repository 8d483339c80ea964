#pragma once
// An in-process stand-in for the kernel's parallel-port devices: the ppdev
// calls of the Linux backend (open, close, claim, release, the register
// reads and writes) served from a simulated port, so that LinuxPortSystem
// runs over the simulated cable and chip exactly as over the kernel. One port,
// parport0 at base 0x378, listed in a /proc tree of its own in a temporary
// folder (removed with the object).
//
// As the kernel does, a claim writes raw control 0x0C; register calls on an
// unclaimed port fail with EINVAL. SetHeldByOtherDriver stands for another
// driver (lp) holding the port: exclusive access and claims fail with EBUSY.
#ifdef __linux__

#include <cstdint>
#include <memory>
#include <string>

#include "programmer/core/PortSystem_linux.h"
#include "programmer/sim/SimHardware.h"

namespace kemrup::sim {

class SimPpdev : public LinuxOsCalls {
  public:
    explicit SimPpdev(PortHardware& Port);
    ~SimPpdev() override;

    SimPpdev(const SimPpdev&) = delete;
    SimPpdev& operator=(const SimPpdev&) = delete;

    int Open(const std::string& Path, int Flags) override;
    int Close(int Fd) override;
    int Ioctl(int Fd, unsigned long Request, void* Arg) override;

    void SetHeldByOtherDriver(bool Held) { heldByOther_ = Held; }
    bool Claimed() const { return claimed_; }
    // Register reads and writes served.
    std::uint64_t RegisterCalls() const { return registerCalls_; }

    // The roots to hand to LinuxPortSystem in place of "/proc" and "/dev".
    const std::string& ProcRoot() const { return procRoot_; }
    const std::string& DevRoot() const { return devRoot_; }

  private:
    PortHardware& port_;
    std::string folder_;
    std::string procRoot_;
    std::string devRoot_;
    bool open_ = false;
    bool claimed_ = false;
    bool heldByOther_ = false;
    std::uint64_t registerCalls_ = 0;
};

// The Linux backend over the stand-in.
std::unique_ptr<LinuxPortSystem> MakeLinuxPortSystem(const std::shared_ptr<SimPpdev>& Ppdev);

}  // namespace kemrup::sim

#endif  // __linux__
