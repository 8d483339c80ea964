#pragma once
// A scriptable stand-in for the platform: the Windows family, the driver's
// device, the driver service and its file, the service manager's failures,
// and the registers of one parallel port at base 0x378 (a PortHardware that
// the test attaches). Every call is counted and recorded with its
// arguments, so tests can check what the port object asked of the system.
//
// The device-control codes 0x220050 (read) and 0x220060 (write) are served
// record by record: the selector in a record's high nibble names the port
// (1 -> 0x3BC, 2 -> 0x378, anything else -> 0x278), its low three bits the
// register. The port instructions reach the same registers by port number.
// Registers of a port with no hardware read 0xFF and ignore writes, as an
// empty ISA address does. A register access does not advance the clock (the
// attached hardware accounts for its own time); Sleep does.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "programmer/core/PortSystem.h"
#include "programmer/sim/SimHardware.h"

namespace kemrup::sim {

// Win32 error codes the simulation reports.
inline constexpr std::uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t WIN_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t WIN_ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t WIN_ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::uint32_t WIN_ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr std::uint32_t WIN_ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr std::uint32_t WIN_ERROR_SERVICE_EXISTS = 1073;

// The service steps a test can make fail.
enum class SimStep { LoadLibrary, OpenSCManager, CreateService, OpenService, StartService, DeleteService };

class SimPortSystem : public PortSystem {
  public:
    enum class Family { Old, NT };

    // One recorded call: its name and its arguments, comma-separated
    // (numbers in hex with 0x, strings as given, null strings as "nil",
    // port records as AA:DD hex pairs separated by spaces).
    struct Call {
        std::string name;
        std::string args;
    };

    // Starts as a working NT machine: device present (driver loaded), driver
    // file in the program folder "C:\\Kemrup\\", no service registered, no
    // hardware attached.
    explicit SimPortSystem(SimClock& clock);

    // --- Scripting -------------------------------------------------------
    void SetFamily(Family family);
    void SetPlatformId(std::uint32_t platformId);
    // The device opens at once (a driver already loaded).
    void SetDevicePresent(bool present);
    // A service "LPTwdmio" registered earlier, with its driver path.
    void RegisterServiceEarlier(const std::string& driverPath);
    // The driver file in the program folder (ProgramFolder() + "LPTWDMIO.SYS").
    void SetDriverFilePresent(bool present);
    // Any other file that a registered service may name.
    void AddFile(const std::string& path);
    void SetProgramFolder(const std::string& folder);
    // The step fails with the given error; 0 lets it work again.
    void FailStep(SimStep step, std::uint32_t error);
    // Every later device-control call serves its records and then leaves this
    // last-error code (0: calls succeed again).
    void SetDeviceControlError(std::uint32_t error);
    // The hardware behind the port at base 0x378 (nullptr: none).
    void AttachPort(PortHardware* hardware);
    // Whether register-level calls (DeviceIoControl, PortIn, PortOut, TickMs)
    // are recorded with their arguments;
    // they are always counted. Off by default: a whole-chip job makes tens of
    // millions of them. Every other call is always recorded.
    void SetRecordRegisterCalls(bool record);

    // --- Inspection ------------------------------------------------------
    std::vector<Call> Calls() const;
    // How many times the named call was made.
    std::size_t CallCount(const std::string& name) const;
    void ClearCalls();
    // Register reads and writes made (records served plus port instructions).
    std::uint64_t RegisterAccesses() const;
    bool ServiceRegistered() const;
    // The driver path of the registered service (empty while none).
    std::string ServicePath() const;
    bool ServiceRunning() const;
    // Device handles currently open.
    std::size_t OpenHandles() const;
    std::size_t LoadedLibraries() const;
    // Service-manager handles (manager and service) currently open.
    std::size_t OpenServiceHandles() const;

    // --- PortSystem ------------------------------------------------------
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
    // Recorded; there is no claim to retry here.
    void RetryPortClaim() override;
    void Sleep(std::uint32_t ms) override;
    std::uint64_t TickMs() override;

  private:
    enum class ScKind { Manager, Service };

    // The calls of the PortSystem, for counting by index; kCallNames holds
    // their names in the same order.
    enum class CallKind {
        GetVersionExA,
        CreateFileA,
        CloseHandle,
        DeviceIoControl,
        LoadLibraryA,
        FreeLibrary,
        OpenSCManagerA,
        CloseServiceHandle,
        CreateServiceA,
        StartServiceA,
        OpenServiceA,
        DeleteService,
        ProgramFolder,
        PortIn,
        PortOut,
        RetryPortClaim,
        Sleep,
        TickMs,
    };
    static constexpr std::size_t kCallKinds = static_cast<std::size_t>(CallKind::TickMs) + 1;
    static const std::array<std::string_view, kCallKinds> kCallNames;

    void Record(CallKind kind, std::string args);
    // Register-level calls run millions of times in a job: they are counted
    // by index, and their arguments are formatted only while they are being
    // recorded.
    template <class MakeArgs>
    void RecordRegister(CallKind kind, MakeArgs&& makeArgs) {
        ++callCounts_[static_cast<std::size_t>(kind)];
        if (recordRegisterCalls_)
            calls_.push_back(Call{std::string(kCallNames[static_cast<std::size_t>(kind)]), makeArgs()});
    }
    std::uint32_t StepError(SimStep step) const;
    bool DeviceAvailable() const;
    bool FileExists(const std::string& path) const;
    std::string DriverFilePath() const;
    std::uint8_t ReadRegisterAt(std::uint16_t port);
    void WriteRegisterAt(std::uint16_t port, std::uint8_t value);

    SimClock& clock_;
    mutable std::mutex mutex_;
    std::uint32_t platformId_ = WIN_VER_PLATFORM_WIN32_NT;
    bool devicePresent_ = true;
    bool serviceRegistered_ = false;
    bool serviceRunning_ = false;
    bool driverFilePresent_ = true;
    std::string servicePath_;
    std::set<std::string> files_;
    std::string programFolder_ = "C:\\Kemrup\\";
    std::map<SimStep, std::uint32_t> stepErrors_;
    std::uint32_t deviceControlError_ = 0;
    PortHardware* hardware_ = nullptr;
    bool recordRegisterCalls_ = false;

    std::vector<Call> calls_;
    std::array<std::size_t, kCallKinds> callCounts_{};
    std::uint64_t registerAccesses_ = 0;

    std::set<THandle> handles_;
    THandle nextHandle_ = 0x100;
    std::set<HModule> libraries_;
    std::map<ScHandle, ScKind> scHandles_;
    ScHandle nextScHandle_ = 0x1000;
};

}  // namespace kemrup::sim
