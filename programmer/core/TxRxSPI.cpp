/*
 * Drives the cable through the global LPT and the DataReg shadow. Every data-line change goes
 * through SetDataBit, which edits one bit of the shadow and writes the whole byte, so bits it does
 * not touch keep their last levels. TxByte and RxByte are built on SetSCK and SetSDO, while
 * PowerOn, PowerOff and the presence test assign DataReg directly. The presence test uses bit 7 of
 * the same shadow, so CS, SCK and SDO keep their levels while pin 9 toggles.
 */
#include "programmer/core/TxRxSPI.h"

#include <chrono>
#include <random>
#include <utility>

namespace kemrup {

TLPTPort* LPT = nullptr;
std::uint8_t DataReg = 0;

namespace {

constexpr std::uint8_t kCS = 0x01;
constexpr std::uint8_t kSCK = 0x02;
constexpr std::uint8_t kSDO = 0x04;
constexpr std::uint8_t kLoopOut = 0x80;

constexpr std::uint8_t kSDI = 0x80;
constexpr std::uint8_t kLoopIn = 0x40;
constexpr std::uint8_t kRDY = 0x20;
constexpr std::uint8_t kPowerSense = 0x10;

constexpr int kPresencePasses = 10;

// A function-local static holds the injected source: it is created on first use, starts empty, and
// empty means the clock-seeded default.
RandomBitSource& InjectedSource() {
    static RandomBitSource source;
    return source;
}

bool SetDataBit(std::uint8_t Mask, bool Value) {
    if (Value) {
        DataReg = static_cast<std::uint8_t>(DataReg | Mask);
    } else {
        DataReg = static_cast<std::uint8_t>(DataReg & ~Mask);
    }
    // LPT is dereferenced without a check, so it must be set before any line is driven.
    return LPT->WriteData(DataReg);
}

}  // namespace

bool SetCS(bool Value) { return SetDataBit(kCS, Value); }
bool SetSCK(bool Value) { return SetDataBit(kSCK, Value); }
bool SetSDO(bool Value) { return SetDataBit(kSDO, Value); }

bool CSLevel() { return (DataReg & kCS) != 0; }
bool SCKLevel() { return (DataReg & kSCK) != 0; }
bool SDOLevel() { return (DataReg & kSDO) != 0; }

bool GetSDI() { return (LPT->ReadStatus() & kSDI) != 0; }
bool GetRDY() { return (LPT->ReadStatus() & kRDY) != 0; }

bool TxByte(std::uint8_t Value) {
    bool result = false;
    for (int bit = 7; bit >= 0; --bit) {
        SetSCK(false);
        SetSDO(((Value >> bit) & 1) != 0);
        // Only the last bit's SCK write sets the result; the outcome of every earlier write in the
        // loop is overwritten.
        result = SetSCK(true);
    }
    return result;
}

std::uint8_t RxByte() {
    std::uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
        SetSCK(false);
        SetSCK(true);
        // Shifting left puts the first bit read into bit 7 after eight passes; reading SDI as
        // 1,0,1,0,0,0,0,1 gives 0xA1.
        result = static_cast<std::uint8_t>((result << 1) | (GetSDI() ? 1 : 0));
    }
    return result;
}

bool PowerOn() {
    DataReg = kCS | kSCK;
    LPT->WriteData(DataReg);
    return LPT->WriteControl(1);
}

bool PowerOff() {
    // Power is removed first, and the data lines are dropped to 0 only after that; the control
    // write's result is not reported.
    LPT->WriteControl(0);
    DataReg = 0;
    return LPT->WriteData(DataReg);
}

bool ProgrammerConnected() {
    // The source is copied, so a source set while this test runs does not affect it, and the
    // default generator lives only for this call.
    RandomBitSource next = InjectedSource();
    if (!next) {
        // Reseeded at every test from the high-resolution clock.
        const auto seed =
            static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        // The XOR folds the upper half of the tick count into the lower half, so both halves still
        // affect the seed when it is narrowed to the generator's seed type.
        std::mt19937 generator(static_cast<std::mt19937::result_type>(seed ^ (seed >> 32)));
        next = [generator, bits = std::uniform_int_distribution<int>(0, 1)]() mutable { return bits(generator) != 0; };
    }
    bool result = true;
    for (int pass = 0; pass < kPresencePasses; ++pass) {
        const bool b = next();
        if (b) {
            DataReg = static_cast<std::uint8_t>(DataReg | kLoopOut);
        } else {
            // 0x7F clears only bit 7 (kLoopOut) and leaves CS, SCK and SDO as they were.
            DataReg = static_cast<std::uint8_t>(DataReg & 0x7F);
        }
        // A port access that fails counts as a mismatch: a status that could
        // not be read says nothing about pin 10.
        const bool wrote = LPT->WriteData(DataReg);
        std::uint8_t status = 0;
        const bool read = LPT->ReadStatusChecked(status);
        if (!wrote || !read || ((status & kLoopIn) != 0) != b) result = false;
    }
    return result;
}

bool PowerPresent() {
    // A status that could not be read is no supply.
    std::uint8_t status = 0;
    return LPT->ReadStatusChecked(status) && (status & kPowerSense) == 0;
}

void SetRandomBitSource(RandomBitSource Source) { InjectedSource() = std::move(Source); }

}  // namespace kemrup
