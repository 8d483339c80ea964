#pragma once
// A whole simulated programmer in one object, for tests and benchmarks: the
// clock, the AT45DB161B, the cable on the port at base 0x378, the simulated
// platform with the driver's device present, and the port object opened over
// it and selected as the programmer does at start. While the rig lives it is
// the program's port: LPT points at its port object.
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
    // Sets LPT to this rig's port and DataReg to 0, as at program start.
    explicit SimRig(const ChipTiming& timing = ChipTiming{});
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

  private:
    std::unique_ptr<TLPTPort> port_;
};

}  // namespace kemrup::sim
