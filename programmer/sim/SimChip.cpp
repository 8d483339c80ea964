#include "programmer/sim/SimChip.h"

#include <algorithm>
#include <numeric>

namespace kemrup::sim {

namespace {

constexpr std::uint8_t kPageToBuffer1 = 0x53;
constexpr std::uint8_t kBuffer1Read = 0x54;
constexpr std::uint8_t kBuffer1Write = 0x84;
constexpr std::uint8_t kBuffer1ToPage = 0x83;
constexpr std::uint8_t kPageErase = 0x81;
// Status register read, in its two forms; served at any time, also while busy.
constexpr std::uint8_t kStatusRead = 0x57;
constexpr std::uint8_t kStatusReadSpi = 0xD7;
// Status register: bit 7 ready, bit 6 last compare (none here), bits 5..2 the
// density code 1011 of the 16-Mbit part.
constexpr std::uint8_t kStatusDensity = 0x2C;
constexpr std::uint8_t kStatusReady = 0x80;

bool IsStatusRead(std::uint8_t opcode) { return opcode == kStatusRead || opcode == kStatusReadSpi; }

bool IsPageOperation(std::uint8_t opcode) {
    return opcode == kPageToBuffer1 || opcode == kBuffer1ToPage || opcode == kPageErase;
}

bool IsKnown(std::uint8_t opcode) {
    return IsPageOperation(opcode) || opcode == kBuffer1Read || opcode == kBuffer1Write;
}

// 24 address bits: 2 reserved, 12 page bits, 10 byte bits.
int PageOf(std::uint32_t address) { return static_cast<int>((address >> 10) & 0xFFF); }
int BufferByteOf(std::uint32_t address) { return static_cast<int>(address & 0x3FF) % SimChip::kPageSize; }

}  // namespace

std::string Describe(const ChipFaultRecord& fault) {
    const char* what = "";
    switch (fault.kind) {
        case ChipFault::kNotReady:
            what = "command while not ready";
            break;
        case ChipFault::kUnknownOpcode:
            what = "unknown opcode";
            break;
        case ChipFault::kOffByteBoundary:
            what = "CS rose off a byte boundary";
            break;
        case ChipFault::kWrongByteCount:
            what = "CS rose after a wrong number of bytes";
            break;
        case ChipFault::kPowerLostWhileBusy:
            what = "power removed during an erase or program";
            break;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = std::to_string(fault.timeUs) + " us: " + what + ", opcode 0x";
    text += kHex[fault.opcode >> 4];
    text += kHex[fault.opcode & 0x0F];
    text += ", " + std::to_string(fault.bits) + " clocks";
    return text;
}

SimChip::SimChip(const SimClock& clock)
    : clock_(clock),
      memory_(kMemorySize, 0xFF),
      programs_(kPageCount, 0),
      erases_(kPageCount, 0),
      transfers_(kPageCount, 0) {}

std::span<std::uint8_t> SimChip::Page(int page) {
    return std::span<std::uint8_t>(memory_).subspan(static_cast<std::size_t>(page) * kPageSize, kPageSize);
}

long SimChip::TotalPrograms() const { return std::accumulate(programs_.begin(), programs_.end(), 0L); }
long SimChip::TotalErases() const { return std::accumulate(erases_.begin(), erases_.end(), 0L); }
long SimChip::TotalPageToBuffer() const { return std::accumulate(transfers_.begin(), transfers_.end(), 0L); }

bool SimChip::Ready() const { return powered_ && !neverReady_ && clock_.NowUs() >= readyAt_; }

std::optional<bool> SimChip::RdyLevel() const {
    if (!powered_) return std::nullopt;
    return Ready();
}

std::optional<bool> SimChip::SoLevel() const {
    if (!powered_ || cs_) return std::nullopt;
    return so_;
}

void SimChip::SetPower(bool on) {
    if (on == powered_) return;
    if (on) {
        powered_ = true;
        ++powerUps_;
        FillJunk();
        readyAt_ = clock_.NowUs() + timing_.powerUpUs;
    } else {
        if (programRunning_ && clock_.NowUs() < readyAt_) AddFault(ChipFault::kPowerLostWhileBusy);
        powered_ = false;
    }
    programRunning_ = false;
    phase_ = Phase::kIdle;
    so_.reset();
}

void SimChip::FillJunk() {
    // What the buffer's cells come up with: arbitrary, and different at each power-up.
    std::uint32_t state = 0x9E3779B9u * (powerUps_ + 1);
    for (auto& b : buffer_) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
}

void SimChip::SetLines(bool cs, bool sck, bool si) {
    const bool csFell = cs_ && !cs;
    const bool csRose = !cs_ && cs;
    const bool rising = !sck_ && sck;
    const bool falling = sck_ && !sck;
    cs_ = cs;
    sck_ = sck;
    if (!powered_) return;

    if (csRose) {
        if (phase_ != Phase::kIdle) CommandEnd();
        phase_ = Phase::kIdle;
        so_.reset();
    }
    if (csFell) {
        phase_ = Phase::kOpcode;
        bits_ = 0;
        shift_ = 0;
        address_ = 0;
        so_.reset();
    }
    if (!cs && phase_ != Phase::kIdle) {
        if (rising) RisingEdge(si);
        if (falling) FallingEdge();
    }
}

void SimChip::RisingEdge(bool si) {
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (si ? 1 : 0));
    ++bits_;
    if (bits_ % 8 == 0) ByteReceived(shift_);
}

void SimChip::FallingEdge() {
    if (phase_ == Phase::kStatus) {
        // The register is sent again and again, RDY as it is at each byte.
        if (outBit_ == 0) statusOut_ = static_cast<std::uint8_t>(kStatusDensity | (Ready() ? kStatusReady : 0));
        so_ = ((statusOut_ >> (7 - outBit_)) & 1) != 0;
        outBit_ = (outBit_ + 1) % 8;
        return;
    }
    if (phase_ != Phase::kReadData) return;
    so_ = ((buffer_[static_cast<std::size_t>(bufferPos_)] >> (7 - outBit_)) & 1) != 0;
    if (++outBit_ == 8) {
        outBit_ = 0;
        bufferPos_ = (bufferPos_ + 1) % kPageSize;
    }
}

void SimChip::ByteReceived(std::uint8_t value) {
    const std::size_t bytes = bits_ / 8;
    switch (phase_) {
        case Phase::kOpcode:
            opcode_ = value;
            if (IsStatusRead(value) && powered_) {
                outBit_ = 0;
                phase_ = Phase::kStatus;
            } else if (!Ready()) {
                AddFault(ChipFault::kNotReady);
                phase_ = Phase::kIgnore;
            } else if (!IsKnown(value)) {
                AddFault(ChipFault::kUnknownOpcode);
                phase_ = Phase::kIgnore;
            } else {
                phase_ = Phase::kAddress;
            }
            break;
        case Phase::kAddress:
            address_ = (address_ << 8) | value;
            if (bytes == 4) {
                if (opcode_ == kBuffer1Write) {
                    bufferPos_ = BufferByteOf(address_);
                    phase_ = Phase::kWriteData;
                } else {
                    phase_ = Phase::kDontCare;
                }
            }
            break;
        case Phase::kDontCare:
            if (opcode_ == kBuffer1Read && bytes == 5) {
                bufferPos_ = BufferByteOf(address_);
                outBit_ = 0;
                phase_ = Phase::kReadData;
            }
            break;
        case Phase::kWriteData:
            buffer_[static_cast<std::size_t>(bufferPos_)] = value;
            bufferPos_ = (bufferPos_ + 1) % kPageSize;
            break;
        case Phase::kReadData:
        case Phase::kStatus:
        case Phase::kIgnore:
        case Phase::kIdle:
            break;
    }
}

void SimChip::CommandEnd() {
    if (bits_ == 0 || phase_ == Phase::kIgnore) return;
    if (bits_ % 8 != 0) {
        AddFault(ChipFault::kOffByteBoundary);
        return;
    }
    const std::size_t bytes = bits_ / 8;
    if (IsStatusRead(opcode_)) return;
    if (opcode_ == kBuffer1Read) {
        if (bytes < 5) AddFault(ChipFault::kWrongByteCount);
        return;
    }
    if (opcode_ == kBuffer1Write) {
        if (bytes < 4) AddFault(ChipFault::kWrongByteCount);
        return;
    }
    if (!IsPageOperation(opcode_)) return;
    if (bytes != 4) {
        AddFault(ChipFault::kWrongByteCount);
        return;
    }
    const int page = PageOf(address_);
    const auto p = static_cast<std::size_t>(page);
    auto target = Page(page);
    const std::uint64_t now = clock_.NowUs();
    switch (opcode_) {
        case kPageToBuffer1:
            std::copy(target.begin(), target.end(), buffer_.begin());
            ++transfers_[p];
            readyAt_ = now + timing_.pageToBufferUs;
            programRunning_ = false;
            break;
        case kBuffer1ToPage:
            std::copy(buffer_.begin(), buffer_.end(), target.begin());
            ++programs_[p];
            readyAt_ = now + timing_.eraseAndProgramUs;
            programRunning_ = true;
            break;
        case kPageErase:
            std::fill(target.begin(), target.end(), std::uint8_t{0xFF});
            ++erases_[p];
            readyAt_ = now + timing_.pageEraseUs;
            programRunning_ = true;
            break;
        default:
            break;
    }
}

void SimChip::AddFault(ChipFault kind) { faults_.push_back({clock_.NowUs(), kind, opcode_, bits_}); }

}  // namespace kemrup::sim
