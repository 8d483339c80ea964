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
    THandle CreateFileA(const std::string& path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) override;
    bool CloseHandle(THandle handle) override;
    bool DeviceIoControl(THandle handle, std::uint32_t ioControlCode, void* inBuffer, std::uint32_t inSize,
                         void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
    HModule LoadLibraryA(const std::string& name) override;
    bool FreeLibrary(HModule module) override;
    ScHandle OpenSCManagerA(const char* machineName, const char* databaseName, std::uint32_t desiredAccess) override;
    bool CloseServiceHandle(ScHandle handle) override;
    ScHandle CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                            std::uint32_t errorControl, const char* binaryPathName, const char* loadOrderGroup,
                            std::uint32_t* tagId, const char* dependencies, const char* serviceStartName,
                            const char* password) override;
    bool StartServiceA(ScHandle service, std::uint32_t numArgs, const char** argVectors) override;
    ScHandle OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t desiredAccess) override;
    bool DeleteService(ScHandle service) override;
    std::string ProgramFolder() override;
    std::uint8_t PortIn(std::uint16_t port) override;
    void PortOut(std::uint16_t port, std::uint8_t value) override;
    // Nothing to do: the driver reaches the port at every call.
    void RetryPortClaim() override;
    void Sleep(std::uint32_t ms) override;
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
