/*
 * Simulates the DataFlash one bit at a time. SimCable calls SetPower and SetLines whenever its
 * pins change, and SetLines turns CS and SCK edges into a command state machine. A falling CS
 * starts a command, and each rising SCK shifts in one SI bit, most significant first. ByteReceived
 * steps through the opcode, address, don't-care and data phases, while FallingEdge shifts status
 * or buffer bits out on SO. A rising CS calls CommandEnd, which checks the byte count and applies
 * a page operation to memory at once; only the busy time is left to the shared clock through
 * readyAt_. Protocol errors become fault records rather than exceptions.
 */
#include "programmer/sim/SimChip.h"

#include <algorithm>
#include <numeric>

namespace kemrup::sim {

namespace {

// Only buffer 1 is modelled, so every buffer command works on the single buffer_ array.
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

// A status read is the only command accepted while the chip is busy, so ByteReceived tests for it
// before it checks Ready.
bool IsStatusRead(std::uint8_t Opcode) { return Opcode == kStatusRead || Opcode == kStatusReadSpi; }

// These three commands carry exactly three address bytes and no data, and CommandEnd acts on them
// only when CS rises.
bool IsPageOperation(std::uint8_t Opcode) {
    return Opcode == kPageToBuffer1 || Opcode == kBuffer1ToPage || Opcode == kPageErase;
}

// Status reads are not listed here because ByteReceived handles them before this check is made.
bool IsKnown(std::uint8_t Opcode) {
    return IsPageOperation(Opcode) || Opcode == kBuffer1Read || Opcode == kBuffer1Write;
}

// 24 address bits: 2 reserved, 12 page bits, 10 byte bits.
int PageOf(std::uint32_t Address) { return static_cast<int>((Address >> 10) & 0xFFF); }
// The low 10 bits can reach 1023, but the buffer has 528 bytes, so the index wraps: byte bits of
// 600 select buffer byte 72. For PageOf, address 0x000C00 gives page 3.
int BufferByteOf(std::uint32_t Address) { return static_cast<int>(Address & 0x3FF) % SimChip::kPageSize; }

}  // namespace

// Builds one line per fault, such as "20500 us: unknown opcode, opcode 0x12, 8 clocks". The opcode
// is the last one clocked in completely when the fault was logged.
std::string Describe(const ChipFaultRecord& Fault) {
    const char* what = "";
    switch (Fault.kind) {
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
    // The opcode is printed as exactly two uppercase hex digits, one per nibble.
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = std::to_string(Fault.timeUs) + " us: " + what + ", opcode 0x";
    text += kHex[Fault.opcode >> 4];
    text += kHex[Fault.opcode & 0x0F];
    text += ", " + std::to_string(Fault.bits) + " clocks";
    return text;
}

// Memory starts erased, with every byte 0xFF, and every per-page counter starts at zero.
SimChip::SimChip(const SimClock& Clock)
    : clock_(Clock),
      memory_(kMemorySize, 0xFF),
      programs_(kPageCount, 0),
      erases_(kPageCount, 0),
      transfers_(kPageCount, 0) {}

std::span<std::uint8_t> SimChip::Page(int Page) {
    return std::span<std::uint8_t>(memory_).subspan(static_cast<std::size_t>(Page) * kPageSize, kPageSize);
}

long SimChip::TotalPrograms() const { return std::accumulate(programs_.begin(), programs_.end(), 0L); }
long SimChip::TotalErases() const { return std::accumulate(erases_.begin(), erases_.end(), 0L); }
long SimChip::TotalPageToBuffer() const { return std::accumulate(transfers_.begin(), transfers_.end(), 0L); }

// The chip is ready only when powered, not forced busy, and past readyAt_. That single time covers
// both the power-up delay and any running page operation.
bool SimChip::Ready() const { return powered_ && !neverReady_ && clock_.NowUs() >= readyAt_; }

// An unpowered chip drives nothing, and the cable's pull-up then makes RDY read 1.
std::optional<bool> SimChip::RdyLevel() const {
    if (!powered_) return std::nullopt;
    return Ready();
}

// SO is driven only while CS is low, and only after the first falling clock edge has set so_.
std::optional<bool> SimChip::SoLevel() const {
    if (!powered_ || cs_) return std::nullopt;
    return so_;
}

// Repeated calls with an unchanged level do nothing, so power-up junk and the power-up delay
// happen once per real transition.
void SimChip::SetPower(bool On) {
    if (On == powered_) return;
    if (On) {
        powered_ = true;
        ++powerUps_;
        FillJunk();
        readyAt_ = clock_.NowUs() + timing_.powerUpUs;
    } else {
        // Losing power during a 0x53 transfer or after its busy time has passed is not a fault.
        // Only a running erase or program counts.
        if (programRunning_ && clock_.NowUs() < readyAt_) AddFault(ChipFault::kPowerLostWhileBusy);
        powered_ = false;
    }
    // Any command in progress is dropped on both transitions, so a command must restart with a
    // fresh falling CS.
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

void SimChip::SetLines(bool Cs, bool Sck, bool Si) {
    // The edges are measured against the last levels, which are stored even when the chip is
    // unpowered. Otherwise the first call after power-up would report false edges.
    const bool csFell = cs_ && !Cs;
    const bool csRose = !cs_ && Cs;
    const bool rising = !sck_ && Sck;
    const bool falling = sck_ && !Sck;
    cs_ = Cs;
    sck_ = Sck;
    if (!powered_) return;

    // CS rising ends the command before any clock edge in the same call is looked at.
    if (csRose) {
        if (phase_ != Phase::kIdle) CommandEnd();
        phase_ = Phase::kIdle;
        so_.reset();
    }
    // When CS falls and SCK rises in the same call, the phase is already kOpcode below, so that
    // edge counts as the first opcode bit.
    if (csFell) {
        phase_ = Phase::kOpcode;
        bits_ = 0;
        shift_ = 0;
        address_ = 0;
        so_.reset();
    }
    if (!Cs && phase_ != Phase::kIdle) {
        if (rising) RisingEdge(Si);
        if (falling) FallingEdge();
    }
}

void SimChip::RisingEdge(bool Si) {
    // For example, SI bits 0,1,0,1,0,0,1,1 on eight rising edges give shift_ 0x53.
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (Si ? 1 : 0));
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
        // Reading past byte 527 wraps to byte 0 of the buffer.
        bufferPos_ = (bufferPos_ + 1) % kPageSize;
    }
}

void SimChip::ByteReceived(std::uint8_t Value) {
    // bytes counts the opcode too, so bytes 2 to 4 are the address and byte 5 is the first byte
    // after it.
    const std::size_t bytes = bits_ / 8;
    switch (phase_) {
        case Phase::kOpcode:
            opcode_ = Value;
            if (IsStatusRead(Value) && powered_) {
                outBit_ = 0;
                phase_ = Phase::kStatus;
            } else if (!Ready()) {
                AddFault(ChipFault::kNotReady);
                phase_ = Phase::kIgnore;
            } else if (!IsKnown(Value)) {
                AddFault(ChipFault::kUnknownOpcode);
                phase_ = Phase::kIgnore;
            } else {
                phase_ = Phase::kAddress;
            }
            break;
        case Phase::kAddress:
            address_ = (address_ << 8) | Value;
            if (bytes == 4) {
                // 0x84 starts taking data right after the three address bytes. 0x54 needs one
                // don't-care byte first, and the page commands need nothing more.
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
            buffer_[static_cast<std::size_t>(bufferPos_)] = Value;
            // Writes wrap at the end of the buffer just as reads do, so a write of 600 bytes
            // overwrites the first 72 again.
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
    // CS pulsing with no clocks is harmless. An ignored command was already logged when it was
    // rejected.
    if (bits_ == 0 || phase_ == Phase::kIgnore) return;
    if (bits_ % 8 != 0) {
        AddFault(ChipFault::kOffByteBoundary);
        return;
    }
    const std::size_t bytes = bits_ / 8;
    if (IsStatusRead(opcode_)) return;
    if (opcode_ == kBuffer1Read) {
        // A 0x54 read may be cut short at any byte once the don't-care byte has been sent. A 0x84
        // write may end after the address with no data at all.
        if (bytes < 5) AddFault(ChipFault::kWrongByteCount);
        return;
    }
    if (opcode_ == kBuffer1Write) {
        if (bytes < 4) AddFault(ChipFault::kWrongByteCount);
        return;
    }
    if (!IsPageOperation(opcode_)) return;
    // Page commands must end exactly after the opcode and three address bytes; fewer or more bytes
    // are faults and the page stays untouched.
    if (bytes != 4) {
        AddFault(ChipFault::kWrongByteCount);
        return;
    }
    const int page = PageOf(address_);
    const auto p = static_cast<std::size_t>(page);
    auto target = Page(page);
    // The memory changes at once, and only the busy time is simulated through readyAt_. A test
    // that checks Memory() right after CS rises already sees the new contents.
    const std::uint64_t now = clock_.NowUs();
    switch (opcode_) {
        case kPageToBuffer1:
            std::copy(target.begin(), target.end(), buffer_.begin());
            ++transfers_[p];
            readyAt_ = now + timing_.pageToBufferUs;
            // 0x53 clears programRunning_, so cutting power during the 250 us transfer is not
            // logged as a fault.
            programRunning_ = false;
            break;
        case kBuffer1ToPage:
            // 0x83 writes the buffer over the page as it is, with no separate erase step.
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

// The record takes bits_ from the command still being clocked, so for kOffByteBoundary it shows
// the odd clock count, for example 13.
void SimChip::AddFault(ChipFault Kind) { faults_.push_back({clock_.NowUs(), Kind, opcode_, bits_}); }

}  // namespace kemrup::sim
