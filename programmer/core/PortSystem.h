#pragma once
// The platform calls that the port object and the chip jobs make, gathered in
// one interface so that the real system (Win32, or ppdev on Linux) and the
// simulated one used by the tests can take each other's place.
//
// The calls keep the Win32 names and meanings: handles are plain integers,
// results and error codes are those of the Win32 call of the same name.
#include <cstdint>
#include <memory>
#include <string>

namespace kemrup {

// A device handle; WIN_INVALID_HANDLE_VALUE while no device is open.
using THandle = std::intptr_t;
// A loaded library; 0 while not loaded.
using HModule = std::uintptr_t;
// A service-manager or service handle; 0 when the call failed.
using ScHandle = std::uintptr_t;

inline constexpr THandle WIN_INVALID_HANDLE_VALUE = -1;

// Platform ids reported by GetVersionExA.
inline constexpr std::uint32_t WIN_VER_PLATFORM_WIN32_WINDOWS = 1;  // the older family
inline constexpr std::uint32_t WIN_VER_PLATFORM_WIN32_NT = 2;

// CreateFileA arguments.
inline constexpr std::uint32_t WIN_GENERIC_READ_WRITE = 0xC0000000u;  // GENERIC_READ | GENERIC_WRITE
inline constexpr std::uint32_t WIN_FILE_SHARE_READ_WRITE = 3;         // FILE_SHARE_READ | FILE_SHARE_WRITE
inline constexpr std::uint32_t WIN_OPEN_EXISTING = 3;
inline constexpr std::uint32_t WIN_FILE_ATTRIBUTE_NORMAL = 0x80;

// Service-manager arguments.
inline constexpr std::uint32_t WIN_SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t WIN_SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr std::uint32_t WIN_SERVICE_KERNEL_DRIVER = 1;
inline constexpr std::uint32_t WIN_SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t WIN_SERVICE_ERROR_NORMAL = 1;

class PortSystem {
  public:
    virtual ~PortSystem() = default;

    // GetVersionExA (record size 148): the platform id it reports.
    virtual std::uint32_t GetVersionPlatformId() = 0;

    // The driver's device. Security attributes and template file are always
    // none. Returns WIN_INVALID_HANDLE_VALUE on failure, with the last-error code set.
    virtual THandle CreateFileA(const std::string& Path, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                                std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) = 0;
    virtual bool CloseHandle(THandle Handle) = 0;
    // Synchronous device-control call (no OVERLAPPED record).
    virtual bool DeviceIoControl(THandle Handle, std::uint32_t IoControlCode, void* InBuffer, std::uint32_t InSize,
                                 void* OutBuffer, std::uint32_t OutSize, std::uint32_t* BytesReturned) = 0;

    // The calling thread's last-error code, one per thread for every backend.
    // Not virtual: the port object clears and reads it around every register
    // access. A backend whose platform keeps its own code (Win32) carries it
    // over around its calls.
    static void SetLastError(std::uint32_t Code) { lastError_ = Code; }
    static std::uint32_t GetLastError() { return lastError_; }

    // The service library ("ADVAPI32.DLL"). Loading it binds its six
    // service-manager entry points below; a call whose entry point the library
    // lacks fails with the last-error code set.
    virtual HModule LoadLibraryA(const std::string& Name) = 0;
    virtual bool FreeLibrary(HModule Module) = 0;

    // The six service-manager calls. Null strings stand for "none".
    virtual ScHandle OpenSCManagerA(const char* MachineName, const char* DatabaseName, std::uint32_t DesiredAccess) = 0;
    virtual bool CloseServiceHandle(ScHandle Handle) = 0;
    virtual ScHandle CreateServiceA(ScHandle Manager, const char* ServiceName, const char* DisplayName,
                                    std::uint32_t DesiredAccess, std::uint32_t ServiceType, std::uint32_t StartType,
                                    std::uint32_t ErrorControl, const char* BinaryPathName, const char* LoadOrderGroup,
                                    std::uint32_t* TagId, const char* Dependencies, const char* ServiceStartName,
                                    const char* Password) = 0;
    virtual bool StartServiceA(ScHandle Service, std::uint32_t NumArgs, const char** ArgVectors) = 0;
    virtual ScHandle OpenServiceA(ScHandle Manager, const char* ServiceName, std::uint32_t DesiredAccess) = 0;
    virtual bool DeleteService(ScHandle Service) = 0;

    // The folder of the program's own executable file, ending in the path
    // delimiter.
    virtual std::string ProgramFolder() = 0;

    // One byte-wide processor input / output instruction on an I/O port.
    virtual std::uint8_t PortIn(std::uint16_t Port) = 0;
    virtual void PortOut(std::uint16_t Port, std::uint8_t Value) = 0;

    // Lets the next register access try again to take a port whose earlier
    // claim failed (another driver held it then). The operator's commands call
    // it before they first reach the port; platforms without claims do nothing.
    virtual void RetryPortClaim() = 0;

    // Suspends the calling thread for ms milliseconds.
    virtual void Sleep(std::uint32_t Ms) = 0;
    // A monotonic millisecond clock (64 bits, no wrap) for time limits.
    virtual std::uint64_t TickMs() = 0;

  private:
    static inline thread_local std::uint32_t lastError_ = 0;
};

// The real system of the platform the program was built for: the Win32 calls
// on Windows, the kernel's parallel-port devices on Linux.
std::unique_ptr<PortSystem> CreatePlatformPortSystem();

}  // namespace kemrup
