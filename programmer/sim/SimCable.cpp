#include "programmer/sim/SimCable.h"

namespace kemrup::sim {

namespace {

constexpr int kDataReg = 0;
constexpr int kStatusReg = 1;
constexpr int kControlReg = 2;

// Bits that the port hardware inverts between register and pin.
constexpr std::uint8_t kControlInverted = 0x0B;
constexpr std::uint8_t kStatusInverted = 0x80;

constexpr std::uint8_t kCsBit = 0x01;
constexpr std::uint8_t kSckBit = 0x02;
constexpr std::uint8_t kSdoBit = 0x04;
constexpr std::uint8_t kLoopOutBit = 0x80;
constexpr std::uint8_t kPowerPin = 0x01;  // control pin 1

constexpr std::uint8_t kSenseBit = 0x10;   // pin 13
constexpr std::uint8_t kRdyBit = 0x20;     // pin 12
constexpr std::uint8_t kLoopInBit = 0x40;  // pin 10
constexpr std::uint8_t kSdiBit = 0x80;     // pin 11

}  // namespace

SimCable::SimCable(SimClock& Clock, ChipPins* Chip) : clock_(Clock), chip_(Chip) { UpdateChip(); }

std::uint8_t SimCable::ControlPins() const {
    return static_cast<std::uint8_t>((controlRaw_ ^ kControlInverted) & 0x0F);
}

bool SimCable::ChipPowered() const {
    return cable_ && supply_ && chipPresent_ && chip_ != nullptr && (ControlPins() & kPowerPin) != 0;
}

std::uint8_t SimCable::StatusPins() const {
    // Bits 0..2 are not pins; pin 15 (bit 3) is not wired: all read 1.
    std::uint8_t pins = 0xFF;
    if (!cable_) return pins;
    if (supply_) pins &= static_cast<std::uint8_t>(~kSenseBit);
    if ((data_ & kLoopOutBit) == 0) pins &= static_cast<std::uint8_t>(~kLoopInBit);
    if (chipPresent_ && chip_ != nullptr) {
        if (auto so = chip_->SoLevel(); so && !*so) pins &= static_cast<std::uint8_t>(~kSdiBit);
        if (auto rdy = chip_->RdyLevel(); rdy && !*rdy) pins &= static_cast<std::uint8_t>(~kRdyBit);
    }
    return pins;
}

std::uint8_t SimCable::ReadRegister(int Reg) {
    clock_.Advance(1);
    ++reads_;
    switch (Reg) {
        case kDataReg:
            return data_;
        case kStatusReg:
            ++statusReads_;
            return static_cast<std::uint8_t>(StatusPins() ^ kStatusInverted);
        case kControlReg:
            return controlRaw_;
        default:
            return 0xFF;
    }
}

void SimCable::WriteRegister(int Reg, std::uint8_t Value) {
    clock_.Advance(1);
    ++writes_;
    if (Reg == kDataReg) {
        ++dataWrites_;
        data_ = Value;
    } else if (Reg == kControlReg) {
        ++controlWrites_;
        controlRaw_ = Value;
    } else {
        return;  // the status register takes no writes
    }
    UpdateChip();
    if (recording_) recorded_.push_back({clock_.NowUs(), Reg, data_, ControlPins()});
}

void SimCable::UpdateChip() {
    if (chip_ == nullptr) return;
    // Power first: on a power-up the chip sees the lines as they already are.
    const bool powered = ChipPowered();
    if (powered != chipPowerSeen_) {
        chipPowerSeen_ = powered;
        chip_->SetPower(powered);
    }
    // Unplugged, the chip's inputs are left to its own pull-ups: CS high,
    // clock high.
    if (cable_ && chipPresent_) {
        chip_->SetLines((data_ & kCsBit) != 0, (data_ & kSckBit) != 0, (data_ & kSdoBit) != 0);
    } else {
        chip_->SetLines(true, true, false);
    }
}

void SimCable::SetCablePresent(bool Present) {
    cable_ = Present;
    UpdateChip();
}

void SimCable::SetSupplyPresent(bool Present) {
    supply_ = Present;
    UpdateChip();
}

void SimCable::SetChipPresent(bool Present) {
    chipPresent_ = Present;
    UpdateChip();
}

void SimCable::ResetCounters() { reads_ = writes_ = dataWrites_ = controlWrites_ = statusReads_ = 0; }

}  // namespace kemrup::sim
