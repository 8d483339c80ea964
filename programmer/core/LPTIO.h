#pragma once
// Byte access to the registers (data, status, control) of one PC parallel
// port: through the port-access driver's device when it can be opened (the
// driver service is registered or reused and started on the NT family when
// needed), on the older Windows family otherwise through the processor's port
// instructions.
#include <cstdint>
#include <string>

#include "programmer/core/PortSystem.h"

namespace kemrup {

// One register access exchanged with the driver, always in arrays.
// Addr: bits 4..7 port selector, bits 0..2 register (0 data, 1 status,
// 2 control), bit 3 zero. Data: the byte to write, or the byte read.
struct TPortIORec {
    std::uint8_t Addr;
    std::uint8_t Data;
};
static_assert(sizeof(TPortIORec) == 2, "TPortIORec must be a packed two-byte record");

inline constexpr const char* LPT_DEVICE_PATH = "\\\\.\\LPTAccessAgent";
inline constexpr const char* LPT_SERVICE_NAME = "LPTwdmio";
inline constexpr const char* LPT_SERVICE_DISPLAY_NAME = "LPT port direct access service";
inline constexpr const char* LPT_DRIVER_FILE_NAME = "LPTWDMIO.SYS";
inline constexpr const char* LPT_SERVICE_LIBRARY = "ADVAPI32.DLL";

inline constexpr std::uint32_t IOCTL_READ_PORTS = 0x220050;
inline constexpr std::uint32_t IOCTL_WRITE_PORTS = 0x220060;

// Masks undoing the port hardware's inversions: control bits 0, 1, 3 and
// status bit 7.
inline constexpr std::uint8_t LPT_CONTROL_MASK = 0x0B;
inline constexpr std::uint8_t LPT_STATUS_MASK = 0x80;

// Port base of a selector, as the direct path reads it: 1 -> 0x3BC,
// 2 -> 0x378, anything else -> 0x278.
std::uint16_t PortBaseOfSelector(std::uint8_t Selector);

class TLPTPort {
  public:
    // Create: finds the Windows family and opens the port access. Shows
    // nothing and reports no failure; the outcome is left to IsOpen.
    explicit TLPTPort(PortSystem& System);
    // Destroy: closes the device and, when this object started the driver
    // service, deletes the service registration and frees the library.
    ~TLPTPort();

    TLPTPort(const TLPTPort&) = delete;
    TLPTPort& operator=(const TLPTPort&) = delete;

    // False only on the NT family without the device.
    bool IsOpen() const;
    void SetPortSelect(std::uint8_t Value);

    // Count records in Buf, read and written in place. False when the port is
    // unusable, when Count is 0 (nothing is touched then) or when the call
    // left a non-zero last-error code.
    bool ReadPorts(TPortIORec* Buf, std::uint32_t Count);
    bool WritePorts(TPortIORec* Buf, std::uint32_t Count);

    // One register of the selected port. ReadPort returns the record's Data
    // as the call left it (0 when nothing was read).
    std::uint8_t ReadPort(std::uint8_t Reg);
    bool WritePort(std::uint8_t Reg, std::uint8_t Value);

    std::uint8_t PortIn(std::uint16_t Port);
    void PortOut(std::uint16_t Port, std::uint8_t Value);

    // The three register operations in pin levels.
    bool WriteData(std::uint8_t Value);
    bool WriteControl(std::uint8_t Value);
    std::uint8_t ReadStatus();
    // ReadStatus that also tells whether the port access succeeded: False when
    // the register could not be read (Value is then what ReadStatus returns).
    bool ReadStatusChecked(std::uint8_t& Value);

    // Read-only views of the object's state.
    THandle Handle() const { return FHandle; }
    bool IsNT() const { return FIsNT; }
    bool DriverStarted() const { return FDriverStarted; }
    HModule AdvApi() const { return FAdvApi; }
    const std::string& DriverPath() const { return FDriverPath; }
    std::uint8_t PortSelect() const { return FPortSelect; }

  private:
    using TOpenSCManager = ScHandle (PortSystem::*)(const char*, const char*, std::uint32_t);
    using TCloseServiceHandle = bool (PortSystem::*)(ScHandle);
    using TCreateService = ScHandle (PortSystem::*)(ScHandle, const char*, const char*, std::uint32_t, std::uint32_t,
                                                    std::uint32_t, std::uint32_t, const char*, const char*,
                                                    std::uint32_t*, const char*, const char*, const char*);
    using TStartService = bool (PortSystem::*)(ScHandle, std::uint32_t, const char**);
    using TOpenService = ScHandle (PortSystem::*)(ScHandle, const char*, std::uint32_t);
    using TDeleteService = bool (PortSystem::*)(ScHandle);

    bool TransferPorts(std::uint32_t Code, TPortIORec* Buf, std::uint32_t Count);
    THandle OpenDevice();

    PortSystem& system_;

    THandle FHandle = 0;
    bool FIsNT = false;
    bool FDriverStarted = false;
    HModule FAdvApi = 0;
    std::string FDriverPath;
    const char* FServiceArgs = nullptr;
    TOpenSCManager FOpenSCManager = nullptr;
    TCloseServiceHandle FCloseServiceHandle = nullptr;
    TCreateService FCreateService = nullptr;
    TStartService FStartService = nullptr;
    TOpenService FOpenService = nullptr;
    TDeleteService FDeleteService = nullptr;
    std::uint8_t FPortSelect = 0;
};

}  // namespace kemrup
