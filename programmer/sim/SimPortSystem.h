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
    explicit SimPortSystem(SimClock& Clock);

    // --- Scripting -------------------------------------------------------
    void SetFamily(Family Which);
    void SetPlatformId(std::uint32_t PlatformId);
    // The device opens at once (a driver already loaded).
    void SetDevicePresent(bool Present);
    // A service "LPTwdmio" registered earlier, with its driver path.
    void RegisterServiceEarlier(const std::string& DriverPath);
    // The driver file in the program folder (ProgramFolder() + "LPTWDMIO.SYS").
    void SetDriverFilePresent(bool Present);
    // Any other file that a registered service may name.
    void AddFile(const std::string& Path);
    void SetProgramFolder(const std::string& Folder);
    // The step fails with the given error; 0 lets it work again.
    void FailStep(SimStep Step, std::uint32_t Error);
    // Every later device-control call serves its records and then leaves this
    // last-error code (0: calls succeed again).
    void SetDeviceControlError(std::uint32_t Error);
    // The hardware behind the port at base 0x378 (nullptr: none).
    void AttachPort(PortHardware* Hardware);
    // Whether register-level calls (DeviceIoControl, PortIn, PortOut, TickMs)
    // are recorded with their arguments;
    // they are always counted. Off by default: a whole-chip job makes tens of
    // millions of them. Every other call is always recorded.
    void SetRecordRegisterCalls(bool Record);

    // --- Inspection ------------------------------------------------------
    std::vector<Call> Calls() const;
    // How many times the named call was made.
    std::size_t CallCount(const std::string& Name) const;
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
    // Recorded; there is no claim to retry here.
    void RetryPortClaim() override;
    void Sleep(std::uint32_t Ms) override;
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

    void Record(CallKind Kind, std::string Args);
    // Register-level calls run millions of times in a job: they are counted
    // by index, and their arguments are formatted only while they are being
    // recorded.
    template <class ArgsMaker>
    void RecordRegister(CallKind Kind, ArgsMaker&& MakeArgs) {
        ++callCounts_[static_cast<std::size_t>(Kind)];
        if (recordRegisterCalls_)
            calls_.push_back(Call{std::string(kCallNames[static_cast<std::size_t>(Kind)]), MakeArgs()});
    }
    std::uint32_t StepError(SimStep Step) const;
    bool DeviceAvailable() const;
    bool FileExists(const std::string& Path) const;
    std::string DriverFilePath() const;
    std::uint8_t ReadRegisterAt(std::uint16_t Port);
    void WriteRegisterAt(std::uint16_t Port, std::uint8_t Value);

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
