#pragma once
// The platform on Windows: the Win32 calls themselves. The service manager's
// entry points are bound from "ADVAPI32.DLL" when it is loaded; a call whose
// entry point the library lacks fails with ERROR_PROC_NOT_FOUND. The thread's
// Win32 last-error code is carried into each call from the port system's code
// and back out of it, so the two stay one.
#include <cstdint>
#include <string>

#include "programmer/core/PortSystem.h"

namespace kemrup {

class WinPortSystem : public PortSystem {
  public:
    WinPortSystem();

    std::uint32_t GetVersionPlatformId() override;
    THandle CreateFileA(const std::string& Path, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                        std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) override;
    bool CloseHandle(THandle Handle) override;
    bool DeviceIoControl(THandle Handle, std::uint32_t IoControlCode, void* InBuffer, std::uint32_t InSize,
                         void* OutBuffer, std::uint32_t OutSize, std::uint32_t* BytesReturned) override;
    HModule LoadLibraryA(const std::string& Name) override;
    bool FreeLibrary(HModule Module) override;
    ScHandle OpenSCManagerA(const char* MachineName, const char* DatabaseName, std::uint32_t DesiredAccess) override;
    bool CloseServiceHandle(ScHandle Handle) override;
    ScHandle CreateServiceA(ScHandle Manager, const char* ServiceName, const char* DisplayName,
                            std::uint32_t DesiredAccess, std::uint32_t ServiceType, std::uint32_t StartType,
                            std::uint32_t ErrorControl, const char* BinaryPathName, const char* LoadOrderGroup,
                            std::uint32_t* TagId, const char* Dependencies, const char* ServiceStartName,
                            const char* Password) override;
    bool StartServiceA(ScHandle Service, std::uint32_t NumArgs, const char** ArgVectors) override;
    ScHandle OpenServiceA(ScHandle Manager, const char* ServiceName, std::uint32_t DesiredAccess) override;
    bool DeleteService(ScHandle Service) override;
    std::string ProgramFolder() override;
    std::uint8_t PortIn(std::uint16_t Port) override;
    void PortOut(std::uint16_t Port, std::uint8_t Value) override;
    // Nothing to do: the driver reaches the port at every call.
    void RetryPortClaim() override;
    void Sleep(std::uint32_t Ms) override;
    std::uint64_t TickMs() override;

  private:
    // Entry points of the loaded service library (FARPROC values), null while
    // not bound.
    HModule serviceLibrary_ = 0;
    void* openSCManager_ = nullptr;
    void* closeServiceHandle_ = nullptr;
    void* createService_ = nullptr;
    void* startService_ = nullptr;
    void* openService_ = nullptr;
    void* deleteService_ = nullptr;
    std::int64_t counterFrequency_ = 0;
};

}  // namespace kemrup
