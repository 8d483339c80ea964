#pragma once
// A model of the Atmel AT45DB161B serial DataFlash as the programmer cable sees
// it: 4096 pages of 528 bytes, buffer 1, the commands 0x53, 0x54, 0x84, 0x83
// and 0x81, the status register read (0x57, 0xD7), the RDY/BUSY output and its
// timing, all on simulated time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/sim/SimHardware.h"

namespace kemrup::sim {

// What the cable's chip socket connects to: supply, the three inputs and the
// two outputs. An output that is not driven is nullopt; the cable's pull-ups
// then decide the level the port reads.
class ChipPins {
  public:
    virtual ~ChipPins() = default;
    virtual void SetPower(bool On) = 0;
    // The levels of CS, SCK and SI after a change of any of them.
    virtual void SetLines(bool Cs, bool Sck, bool Si) = 0;
    virtual std::optional<bool> SoLevel() const = 0;
    virtual std::optional<bool> RdyLevel() const = 0;
};

// How long the chip stays busy, in microseconds. Benchmarks set them to 0.
struct ChipTiming {
    std::uint64_t pageToBufferUs = 250;       // 0x53
    std::uint64_t eraseAndProgramUs = 20000;  // 0x83
    std::uint64_t pageEraseUs = 8000;         // 0x81
    std::uint64_t powerUpUs = 20000;          // from power on until the first command
};

enum class ChipFault {
    kNotReady,            // a command other than a status read while busy or before power-up completed
    kUnknownOpcode,       // an opcode the chip model does not serve
    kOffByteBoundary,     // CS rose after a number of clocks that is not a multiple of 8
    kWrongByteCount,      // CS rose after too few (or, for a page operation, too many) bytes
    kPowerLostWhileBusy,  // supply removed while a page erase or program ran
};

struct ChipFaultRecord {
    std::uint64_t timeUs;
    ChipFault kind;
    std::uint8_t opcode;
    std::size_t bits;  // clocks received in the command when the fault was seen
};

std::string Describe(const ChipFaultRecord& Fault);

class SimChip : public ChipPins {
  public:
    static constexpr int kPageSize = 528;
    static constexpr int kPageCount = 4096;
    static constexpr std::size_t kMemorySize = std::size_t{kPageSize} * kPageCount;

    explicit SimChip(const SimClock& Clock);

    // Pins.
    void SetPower(bool On) override;
    void SetLines(bool Cs, bool Sck, bool Si) override;
    std::optional<bool> SoLevel() const override;
    std::optional<bool> RdyLevel() const override;

    bool Powered() const { return powered_; }
    // Ready for a command: powered, power-up over, no operation running.
    bool Ready() const;

    void SetTiming(const ChipTiming& Timing) { timing_ = Timing; }
    const ChipTiming& Timing() const { return timing_; }
    // A chip that never gets ready: RDY stays low while powered.
    void SetNeverReady(bool Never) { neverReady_ = Never; }

    // Direct access for tests: the main memory (page p at p * 528) and buffer 1.
    std::span<std::uint8_t> Memory() { return memory_; }
    std::span<const std::uint8_t> Memory() const { return memory_; }
    std::span<std::uint8_t> Page(int Page);
    std::span<std::uint8_t> Buffer() { return buffer_; }

    const std::vector<ChipFaultRecord>& Faults() const { return faults_; }
    void ClearFaults() { faults_.clear(); }

    // Operations started per page, and in all.
    int ProgramCount(int Page) const { return programs_.at(static_cast<std::size_t>(Page)); }
    int EraseCount(int Page) const { return erases_.at(static_cast<std::size_t>(Page)); }
    int PageToBufferCount(int Page) const { return transfers_.at(static_cast<std::size_t>(Page)); }
    long TotalPrograms() const;
    long TotalErases() const;
    long TotalPageToBuffer() const;

  private:
    enum class Phase { kIdle, kOpcode, kAddress, kDontCare, kWriteData, kReadData, kStatus, kIgnore };

    void RisingEdge(bool Si);
    void FallingEdge();
    void ByteReceived(std::uint8_t Value);
    void CommandEnd();
    void AddFault(ChipFault Kind);
    void FillJunk();

    const SimClock& clock_;
    ChipTiming timing_;
    bool neverReady_ = false;

    std::vector<std::uint8_t> memory_;
    std::array<std::uint8_t, kPageSize> buffer_{};
    std::vector<int> programs_, erases_, transfers_;
    std::vector<ChipFaultRecord> faults_;

    bool powered_ = false;
    unsigned powerUps_ = 0;
    std::uint64_t readyAt_ = 0;
    bool programRunning_ = false;  // the operation until readyAt_ is an erase or program

    // Line levels as last seen (also while unpowered, so edges are taken right).
    bool cs_ = true, sck_ = true;

    // The command being clocked in.
    Phase phase_ = Phase::kIdle;
    std::size_t bits_ = 0;  // rising edges since CS fell
    std::uint8_t shift_ = 0;
    std::uint8_t opcode_ = 0;
    std::uint32_t address_ = 0;   // the three address bytes
    int bufferPos_ = 0;           // next buffer byte for 0x84 and 0x54
    int outBit_ = 0;              // bits of the current byte already put out, for 0x54 and the status read
    std::uint8_t statusOut_ = 0;  // the status byte being put out
    std::optional<bool> so_;
};

}  // namespace kemrup::sim
