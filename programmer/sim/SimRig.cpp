#include "programmer/sim/SimRig.h"

#include "programmer/core/TxRxSPI.h"

namespace kemrup::sim {

SimRig::SimRig(const ChipTiming& Timing, Route Way) {
    chip.SetTiming(Timing);
    if (Way == Route::PortInstructions) system.SetFamily(SimPortSystem::Family::Old);
    system.SetDevicePresent(Way == Route::Driver);
    system.AttachPort(&cable);
    // Long runs would otherwise keep every register call in memory.
    system.SetRecordRegisterCalls(false);
    port_ = std::make_unique<TLPTPort>(system);
    port_->SetPortSelect(0x20);
    LPT = port_.get();
    DataReg = 0;
}

SimRig::~SimRig() {
    if (LPT == port_.get()) LPT = nullptr;
}

}  // namespace kemrup::sim
