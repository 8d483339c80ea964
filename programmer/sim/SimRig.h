#pragma once
// A whole simulated programmer in one object, for tests and benchmarks: the
// clock, the AT45DB161B, the cable on the port at base 0x378, the simulated
// platform, and the port object opened over it and selected as the programmer
// does at start. While the rig lives it is the program's port: LPT points at
// its port object.
//
// The platform is of the NT family with the driver's device present, so that
// every register access is a device-control call; or, for the jobs that run
// the whole chip many times over, of the older family without the device,
// where the port object reaches the registers by the port instructions (the
// cheaper road through the simulation).
#include <cstdint>
#include <memory>

#include "programmer/core/LPTIO.h"
#include "programmer/sim/SimCable.h"
#include "programmer/sim/SimChip.h"
#include "programmer/sim/SimHardware.h"
#include "programmer/sim/SimPortSystem.h"

namespace kemrup::sim {

class SimRig {
  public:
    enum class Route { Driver, PortInstructions };

    // Sets LPT to this rig's port and DataReg to 0, as at program start.
    explicit SimRig(const ChipTiming& Timing = ChipTiming{}, Route Way = Route::Driver);
    // Clears LPT if it still points at this rig's port.
    ~SimRig();

    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    // Chip timing with every operation and the power-up taking no time.
    static ChipTiming NoWaits() { return ChipTiming{0, 0, 0, 0}; }

    SimClock clock;
    SimChip chip{clock};
    SimCable cable{clock, &chip};
    SimPortSystem system{clock};

    TLPTPort& Port() { return *port_; }
    // Pin 1 (chip power) as the cable sees it, chip or no chip.
    bool PowerPin() const { return (cable.ControlPins() & 0x01) != 0; }

  private:
    std::unique_ptr<TLPTPort> port_;
};

}  // namespace kemrup::sim
