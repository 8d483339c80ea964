#pragma once
// The PC parallel port with the programmer cable plugged in: the three
// registers in the standard PC layout (data at base, status at base + 1,
// control at base + 2, the hardware inverting control bits 0, 1, 3 and status
// bit 7) and the cable's wiring to its power supply and the chip's socket.
//
//   pin 2  (data bit 0)    CS    to the chip
//   pin 3  (data bit 1)    SCK   to the chip
//   pin 4  (data bit 2)    SDO   to the chip's serial input
//   pin 9  (data bit 7)    loopback output, wired to pin 10
//   pin 1  (control bit 0) chip power from the cable's supply
//   pin 10 (status bit 6)  loopback return
//   pin 11 (status bit 7)  SDI   from the chip's serial output
//   pin 12 (status bit 5)  RDY   from the chip
//   pin 13 (status bit 4)  power sense: 0 while the supply is there
//
// Inputs that nothing drives read 1 (pull-ups; an open TTL input reads high).
// Every register access costs 1 us of simulated time and is counted.
#include <cstdint>
#include <vector>

#include "programmer/sim/SimChip.h"
#include "programmer/sim/SimHardware.h"

namespace kemrup::sim {

// The pins after one register write: data pins 2..9 as data bits 0..7, and
// control pins 1, 14, 16, 17 as bits 0..3 in pin levels.
struct PinRecord {
    std::uint64_t timeUs;
    int reg;  // the register written: 0 data, 2 control
    std::uint8_t data;
    std::uint8_t control;
};

class SimCable : public PortHardware {
  public:
    // chip may be null: an empty socket. Neither is owned.
    SimCable(SimClock& Clock, ChipPins* Chip);

    std::uint8_t ReadRegister(int Reg) override;
    void WriteRegister(int Reg, std::uint8_t Value) override;

    // Fault switches. An unplugged cable connects nothing: every status pin
    // reads 1 and the chip gets neither lines nor power.
    void SetCablePresent(bool Present);
    void SetSupplyPresent(bool Present);
    void SetChipPresent(bool Present);
    bool CablePresent() const { return cable_; }
    bool SupplyPresent() const { return supply_; }
    bool ChipPresent() const { return chipPresent_; }

    // Register contents and pin levels as they are now (no access, no time).
    std::uint8_t DataRegister() const { return data_; }
    std::uint8_t ControlRegister() const { return controlRaw_; }
    std::uint8_t DataPins() const { return data_; }
    std::uint8_t ControlPins() const;
    std::uint8_t StatusPins() const;
    bool ChipPowered() const;

    // Counters of register accesses.
    std::uint64_t Reads() const { return reads_; }
    std::uint64_t Writes() const { return writes_; }
    std::uint64_t Accesses() const { return reads_ + writes_; }
    std::uint64_t DataWrites() const { return dataWrites_; }
    std::uint64_t ControlWrites() const { return controlWrites_; }
    std::uint64_t StatusReads() const { return statusReads_; }
    void ResetCounters();

    // The waveform recorder: one record per data or control write while on.
    // Off at first, since a whole-chip job makes some 55 million writes.
    void SetRecording(bool On) { recording_ = On; }
    const std::vector<PinRecord>& Recorded() const { return recorded_; }
    void ClearRecorded() { recorded_.clear(); }

  private:
    void UpdateChip();

    SimClock& clock_;
    ChipPins* chip_;
    bool cable_ = true;
    bool supply_ = true;
    bool chipPresent_ = true;

    std::uint8_t data_ = 0x00;
    std::uint8_t controlRaw_ = 0x0B;  // all four control pins at 0: chip power off
    bool chipPowerSeen_ = false;

    std::uint64_t reads_ = 0, writes_ = 0;
    std::uint64_t dataWrites_ = 0, controlWrites_ = 0, statusReads_ = 0;
    bool recording_ = false;
    std::vector<PinRecord> recorded_;
};

}  // namespace kemrup::sim
