#pragma once
// The programmer cable's lines on the parallel port, the SPI byte transfer
// (mode 3, most significant bit first, no waits), the chip's power and the
// presence and power-supply tests. The only code that knows the cable's
// wiring:
//
//   CS   data bit 0 (pin 2)    0 selects the chip
//   SCK  data bit 1 (pin 3)    idles at 1
//   SDO  data bit 2 (pin 4)    to the chip
//   loopback output  data bit 7 (pin 9)
//   SDI  status bit 7 (pin 11) from the chip
//   loopback return  status bit 6 (pin 10)
//   RDY  status bit 5 (pin 12) 1 = ready
//   power sense  status bit 4 (pin 13) 0 = the cable's supply is present
//   PWR  control bit 0 (pin 1) 1 = the chip is powered
//
// Levels are pin levels: TLPTPort's WriteControl and ReadStatus undo the
// port's inversions. The lines are driven by one thread at a time, without a
// lock; the callers keep to that.
#include <cstdint>
#include <functional>

#include "programmer/core/LPTIO.h"

namespace kemrup {

// The program's one port object; set by the main window (or a test) before
// any routine here runs.
extern TLPTPort* LPT;
// Shadow of the port's data register, which is never read back. Every change
// is written whole through LPT->WriteData.
extern std::uint8_t DataReg;

// Each sets its bit of DataReg and writes the whole byte, also when the level
// does not change. Result: what WriteData returned.
bool SetCS(bool Value);
bool SetSCK(bool Value);
bool SetSDO(bool Value);

// The levels of CS, SCK and SDO as last set, read back from DataReg; the port
// is not touched.
bool CSLevel();
bool SCKLevel();
bool SDOLevel();

// One status read each.
bool GetSDI();
bool GetRDY();  // True = the chip is ready

// Sends Value, bit 7 first: per bit SCK 0, SDO the bit, SCK 1 (24 writes).
// Result: what the last SetSCK returned. CS is not touched.
bool TxByte(std::uint8_t Value);
// Receives one byte, bit 7 first: per bit SCK 0, SCK 1, then SDI is read
// (16 writes, 8 reads). CS and SDO are not touched.
std::uint8_t RxByte();

// DataReg := 3 (CS 1, SCK 1, SDO 0, loopback 0) written, then PWR on.
// Result: what WriteControl returned.
bool PowerOn();
// PWR off, then DataReg := 0 written. Result: what WriteData returned.
bool PowerOff();

// Presence test: ten random levels on pin 9, each followed at once by a status
// read; True when pin 10 followed all ten. A pass whose write or read fails
// (the port access itself, as with a port that another driver holds) counts
// as a mismatch. All ten passes always run. DataReg bit 7 keeps the last
// random bit.
bool ProgrammerConnected();
// One status read: True when it succeeded and pin 13 is at 0 (the cable's
// supply is present).
bool PowerPresent();

// Where the presence test's random bits come from. By default a generator
// reseeded from the high-resolution clock at every test. A source set here
// is asked for one bit per pass instead; an empty one restores the default.
using RandomBitSource = std::function<bool()>;
void SetRandomBitSource(RandomBitSource Source);

}  // namespace kemrup
