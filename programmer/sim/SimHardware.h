#pragma once
// The pieces of the simulated machine that the simulated port system and the
// simulated cable share: one clock and the port's register interface.
#include <cstdint>

namespace kemrup::sim {

// Simulated time, in microseconds. Every register access costs 1 us (what a
// parallel-port access costs on real hardware); Sleep advances it by the time
// asked. Nothing here depends on the wall clock, so tests are deterministic.
class SimClock {
  public:
    std::uint64_t NowUs() const { return now_; }
    void Advance(std::uint64_t Us) { now_ += Us; }

  private:
    std::uint64_t now_ = 0;
};

// A parallel port's three registers (0 data, 1 status, 2 control), raw values
// as the processor sees them (hardware inversions not undone).
class PortHardware {
  public:
    virtual ~PortHardware() = default;
    virtual std::uint8_t ReadRegister(int Reg) = 0;
    virtual void WriteRegister(int Reg, std::uint8_t Value) = 0;
};

}  // namespace kemrup::sim
