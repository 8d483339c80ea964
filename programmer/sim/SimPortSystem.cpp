/*
 * Stands in for the Windows calls the port code uses to reach the LPT driver: file handles,
 * DeviceIoControl, library loading and the service manager, plus direct port I/O, sleeping and
 * ticks. Every call takes mutex_, is appended to a log with its arguments as text, and is counted
 * by kind for tests to inspect. Scripting setters decide the platform, whether the device and
 * driver file exist, and which steps fail with which error. The service calls track registration
 * and a running flag, and a running service makes the device path open. All register traffic goes
 * to one attached PortHardware at ports 0x378 to 0x37A, and Sleep and TickMs use the shared
 * SimClock, so no real time passes.
 */
#include "programmer/sim/SimPortSystem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "programmer/core/LPTIO.h"

namespace kemrup::sim {
namespace {

// Prints uppercase hex with a 0x prefix, so 888 becomes "0x378". The 24-byte buffer holds the 18
// characters of the widest 64-bit value plus its terminator.
std::string Hex(std::uint64_t V) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(V));
    return buf;
}

// A null pointer is logged as "nil", which keeps it apart from an empty string in recorded
// arguments.
std::string Str(const char* S) { return S == nullptr ? std::string("nil") : std::string(S); }

// Compares byte by byte without case, the way Windows treats file, device and service names. The
// cast to unsigned char keeps std::tolower away from negative values.
bool SameText(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    }
    return true;
}

// Each record becomes "AA:DD" with two hex digits each, and records are separated by single
// spaces. The 8-byte buffer fits a leading space, five characters and the terminator.
std::string Records(const TPortIORec* Recs, std::size_t Count) {
    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < Count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X:%02X", i == 0 ? "" : " ", Recs[i].Addr, Recs[i].Data);
        out += buf;
    }
    return out;
}

// Only these three ports reach the attached hardware: data at base, status at base + 1, control at
// base + 2.
constexpr std::uint16_t kHardwareBase = 0x378;
// Each successful LoadLibraryA returns this base plus 0x10000 times the number of libraries then
// loaded.
constexpr HModule kAdvApiBase = 0x77DD0000;

}  // namespace

// The order must match CallKind, because Record indexes this table with the enum value. CallCount
// searches it by name.
const std::array<std::string_view, SimPortSystem::kCallKinds> SimPortSystem::kCallNames = {
    "GetVersionExA",  "CreateFileA",   "CloseHandle",    "DeviceIoControl",
    "LoadLibraryA",   "FreeLibrary",   "OpenSCManagerA", "CloseServiceHandle",
    "CreateServiceA", "StartServiceA", "OpenServiceA",   "DeleteService",
    "ProgramFolder",  "PortIn",        "PortOut",        "RetryPortClaim",
    "Sleep",          "TickMs",
};

SimPortSystem::SimPortSystem(SimClock& Clock) : clock_(Clock) {}

// --- Scripting -------------------------------------------------------------

void SimPortSystem::SetFamily(Family Which) {
    // Any other platform id can be set directly through SetPlatformId.
    SetPlatformId(Which == Family::NT ? WIN_VER_PLATFORM_WIN32_NT : WIN_VER_PLATFORM_WIN32_WINDOWS);
}

void SimPortSystem::SetPlatformId(std::uint32_t PlatformId) {
    std::lock_guard lock(mutex_);
    platformId_ = PlatformId;
}

void SimPortSystem::SetDevicePresent(bool Present) {
    std::lock_guard lock(mutex_);
    devicePresent_ = Present;
}

void SimPortSystem::RegisterServiceEarlier(const std::string& DriverPath) {
    std::lock_guard lock(mutex_);
    serviceRegistered_ = true;
    servicePath_ = DriverPath;
}

void SimPortSystem::SetDriverFilePresent(bool Present) {
    std::lock_guard lock(mutex_);
    driverFilePresent_ = Present;
}

void SimPortSystem::AddFile(const std::string& Path) {
    std::lock_guard lock(mutex_);
    files_.insert(Path);
}

void SimPortSystem::SetProgramFolder(const std::string& Folder) {
    std::lock_guard lock(mutex_);
    programFolder_ = Folder;
}

// A nonzero error makes every later call of that step fail with it until FailStep is called again
// with 0. The failure is not used up after one call.
void SimPortSystem::FailStep(SimStep Step, std::uint32_t Error) {
    std::lock_guard lock(mutex_);
    if (Error == 0) {
        stepErrors_.erase(Step);
    } else {
        stepErrors_[Step] = Error;
    }
}

// DeviceIoControl still carries out the whole transfer and only then reports this error, so the
// registers change even on a reported failure.
void SimPortSystem::SetDeviceControlError(std::uint32_t Error) {
    std::lock_guard lock(mutex_);
    deviceControlError_ = Error;
}

// With no hardware attached, every register read gives 0xFF and every write is dropped, though
// each access is still counted.
void SimPortSystem::AttachPort(PortHardware* Hardware) {
    std::lock_guard lock(mutex_);
    hardware_ = Hardware;
}

void SimPortSystem::SetRecordRegisterCalls(bool Record) {
    std::lock_guard lock(mutex_);
    recordRegisterCalls_ = Record;
}

// --- Inspection ------------------------------------------------------------

std::vector<SimPortSystem::Call> SimPortSystem::Calls() const {
    // Returns a copy taken under the lock, so the log may keep growing on another thread while the
    // caller reads it.
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t SimPortSystem::CallCount(const std::string& Name) const {
    std::lock_guard lock(mutex_);
    // A name missing from kCallNames gives a count of 0 instead of an error.
    const auto it = std::find(kCallNames.begin(), kCallNames.end(), Name);
    return it == kCallNames.end() ? 0 : callCounts_[static_cast<std::size_t>(it - kCallNames.begin())];
}

// Only the call log and counts are reset. The register-access count, the handles and the service
// state stay as they are.
void SimPortSystem::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    callCounts_.fill(0);
}

std::uint64_t SimPortSystem::RegisterAccesses() const {
    std::lock_guard lock(mutex_);
    return registerAccesses_;
}

bool SimPortSystem::ServiceRegistered() const {
    std::lock_guard lock(mutex_);
    return serviceRegistered_;
}

std::string SimPortSystem::ServicePath() const {
    std::lock_guard lock(mutex_);
    // After DeleteService this is empty even though servicePath_ held the path until then.
    return serviceRegistered_ ? servicePath_ : std::string();
}

bool SimPortSystem::ServiceRunning() const {
    std::lock_guard lock(mutex_);
    return serviceRunning_;
}

std::size_t SimPortSystem::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

std::size_t SimPortSystem::LoadedLibraries() const {
    std::lock_guard lock(mutex_);
    return libraries_.size();
}

std::size_t SimPortSystem::OpenServiceHandles() const {
    std::lock_guard lock(mutex_);
    return scHandles_.size();
}

// --- Helpers (mutex held) --------------------------------------------------

void SimPortSystem::Record(CallKind Kind, std::string Args) {
    // Like the other helpers in this section, this expects mutex_ to be held by the caller.
    ++callCounts_[static_cast<std::size_t>(Kind)];
    calls_.push_back(Call{std::string(kCallNames[static_cast<std::size_t>(Kind)]), std::move(Args)});
}

std::uint32_t SimPortSystem::StepError(SimStep Step) const {
    const auto it = stepErrors_.find(Step);
    // 0 stands for no scripted failure, matching FailStep, where 0 removes the entry.
    return it == stepErrors_.end() ? 0 : it->second;
}

// The device opens either because a test scripted it as present or because StartServiceA has
// started the service.
bool SimPortSystem::DeviceAvailable() const { return devicePresent_ || serviceRunning_; }

// No separator is inserted, so the program folder must already end with one for the driver file to
// be found.
std::string SimPortSystem::DriverFilePath() const { return programFolder_ + LPT_DRIVER_FILE_NAME; }

bool SimPortSystem::FileExists(const std::string& Path) const {
    // The driver file exists only while its flag is set, and only under the current program
    // folder. Other paths must have been added with AddFile.
    if (driverFilePresent_ && SameText(Path, DriverFilePath())) return true;
    for (const auto& f : files_) {
        if (SameText(f, Path)) return true;
    }
    return false;
}

std::uint8_t SimPortSystem::ReadRegisterAt(std::uint16_t Port) {
    // Every access is counted, even one to a port outside the hardware range.
    ++registerAccesses_;
    if (hardware_ != nullptr && Port >= kHardwareBase && Port <= kHardwareBase + 2)
        return hardware_->ReadRegister(Port - kHardwareBase);
    return 0xFF;
}

void SimPortSystem::WriteRegisterAt(std::uint16_t Port, std::uint8_t Value) {
    ++registerAccesses_;
    if (hardware_ != nullptr && Port >= kHardwareBase && Port <= kHardwareBase + 2)
        hardware_->WriteRegister(Port - kHardwareBase, Value);
}

// --- PortSystem ------------------------------------------------------------

std::uint32_t SimPortSystem::GetVersionPlatformId() {
    std::lock_guard lock(mutex_);
    Record(CallKind::GetVersionExA, "148");
    return platformId_;
}

// Only the LPT device path opens, and only while the device is available; every other path fails
// as file not found.
THandle SimPortSystem::CreateFileA(const std::string& Path, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                                   std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CreateFileA, Path + "," + Hex(DesiredAccess) + "," + Hex(ShareMode) + "," +
                                      Hex(CreationDisposition) + "," + Hex(FlagsAndAttributes));
    if (!SameText(Path, LPT_DEVICE_PATH) || !DeviceAvailable()) {
        SetLastError(WIN_ERROR_FILE_NOT_FOUND);
        return WIN_INVALID_HANDLE_VALUE;
    }
    // Handles are 4 apart and never reused, so a stale handle stays invalid after CloseHandle.
    const THandle h = nextHandle_;
    nextHandle_ += 4;
    handles_.insert(h);
    return h;
}

bool SimPortSystem::CloseHandle(THandle Handle) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CloseHandle, Hex(static_cast<std::uint64_t>(Handle)));
    // Closing a handle a second time fails with invalid handle.
    if (handles_.erase(Handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool SimPortSystem::DeviceIoControl(THandle Handle, std::uint32_t IoControlCode, void* InBuffer, std::uint32_t InSize,
                                    void* OutBuffer, std::uint32_t OutSize, std::uint32_t* BytesReturned) {
    std::lock_guard lock(mutex_);
    // The record count is worked out before any check, so the log shows calls with bad buffers
    // too. A null input buffer logs as no records.
    const std::size_t count = InBuffer == nullptr ? 0 : InSize / sizeof(TPortIORec);
    // The argument text is built inside the lambda handed to RecordRegister rather than
    // beforehand.
    RecordRegister(CallKind::DeviceIoControl, [&] {
        return Hex(static_cast<std::uint64_t>(Handle)) + "," + Hex(IoControlCode) + "," +
               Records(static_cast<TPortIORec*>(InBuffer), count) + "," + std::to_string(InSize) + "," +
               std::to_string(OutSize);
    });
    // BytesReturned is cleared before any check, so it reads 0 on every failure and on every
    // write.
    if (BytesReturned != nullptr) *BytesReturned = 0;
    if (handles_.count(Handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    const bool read = IoControlCode == IOCTL_READ_PORTS;
    if (!read && IoControlCode != IOCTL_WRITE_PORTS) {
        SetLastError(WIN_ERROR_INVALID_FUNCTION);
        return false;
    }
    // A read needs an output buffer at least as large as the input, because the records come back
    // in place with their Data filled in.
    if (InBuffer == nullptr || InSize == 0 || InSize % sizeof(TPortIORec) != 0 ||
        (read && (OutBuffer == nullptr || OutSize < InSize))) {
        SetLastError(WIN_ERROR_INVALID_PARAMETER);
        return false;
    }
    // A job sends one record per call: keep the common case off the heap.
    std::array<TPortIORec, 8> small{};
    std::vector<TPortIORec> large;
    TPortIORec* recs = small.data();
    if (count > small.size()) {
        large.resize(count);
        recs = large.data();
    }
    std::memcpy(recs, InBuffer, InSize);
    for (std::size_t i = 0; i < count; ++i) {
        auto& r = recs[i];
        // The high nibble of Addr selects a port base through PortBaseOfSelector and the low three
        // bits give the register offset, so Addr 0x12 means offset 2 from the base of selector 1.
        const auto port =
            static_cast<std::uint16_t>(PortBaseOfSelector(static_cast<std::uint8_t>(r.Addr >> 4)) + (r.Addr & 7));
        if (read) {
            r.Data = ReadRegisterAt(port);
        } else {
            WriteRegisterAt(port, r.Data);
        }
    }
    if (read) {
        std::memcpy(OutBuffer, recs, InSize);
        if (BytesReturned != nullptr) *BytesReturned = InSize;
    }
    // The scripted error is checked last, after every register access and after the read results
    // have been copied out.
    if (deviceControlError_ != 0) {
        SetLastError(deviceControlError_);
        return false;
    }
    return true;
}

HModule SimPortSystem::LoadLibraryA(const std::string& Name) {
    std::lock_guard lock(mutex_);
    Record(CallKind::LoadLibraryA, Name);
    // A scripted failure wins over the name check, so it applies even to the correct library.
    if (const auto err = StepError(SimStep::LoadLibrary); err != 0) {
        SetLastError(err);
        return 0;
    }
    if (!SameText(Name, LPT_SERVICE_LIBRARY)) {
        SetLastError(WIN_ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // The address is derived from how many libraries are open now, so the first load returns the
    // base itself.
    const HModule m = kAdvApiBase + libraries_.size() * 0x10000;
    libraries_.insert(m);
    return m;
}

bool SimPortSystem::FreeLibrary(HModule Module) {
    std::lock_guard lock(mutex_);
    Record(CallKind::FreeLibrary, Hex(Module));
    if (libraries_.erase(Module) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

ScHandle SimPortSystem::OpenSCManagerA(const char* MachineName, const char* DatabaseName, std::uint32_t DesiredAccess) {
    std::lock_guard lock(mutex_);
    Record(CallKind::OpenSCManagerA, Str(MachineName) + "," + Str(DatabaseName) + "," + Hex(DesiredAccess));
    if (const auto err = StepError(SimStep::OpenSCManager); err != 0) {
        SetLastError(err);
        return 0;
    }
    // Service manager and service handles come from one counter and are told apart by the kind
    // stored with each.
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Manager;
    return h;
}

bool SimPortSystem::CloseServiceHandle(ScHandle Handle) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CloseServiceHandle, Hex(Handle));
    if (scHandles_.erase(Handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

ScHandle SimPortSystem::CreateServiceA(ScHandle Manager, const char* ServiceName, const char* DisplayName,
                                       std::uint32_t DesiredAccess, std::uint32_t ServiceType, std::uint32_t StartType,
                                       std::uint32_t ErrorControl, const char* BinaryPathName,
                                       const char* LoadOrderGroup, std::uint32_t* TagId, const char* Dependencies,
                                       const char* ServiceStartName, const char* Password) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CreateServiceA, Hex(Manager) + "," + Str(ServiceName) + "," + Str(DisplayName) + "," +
                                         Hex(DesiredAccess) + "," + Hex(ServiceType) + "," + Hex(StartType) + "," +
                                         Hex(ErrorControl) + "," + Str(BinaryPathName) + "," + Str(LoadOrderGroup) +
                                         "," + (TagId == nullptr ? "nil" : "tag") + "," + Str(Dependencies) + "," +
                                         Str(ServiceStartName) + "," + Str(Password));
    const auto it = scHandles_.find(Manager);
    // The handle must be a manager handle, so passing a service handle fails as invalid.
    if (it == scHandles_.end() || it->second != ScKind::Manager) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const auto err = StepError(SimStep::CreateService); err != 0) {
        SetLastError(err);
        return 0;
    }
    if (ServiceName == nullptr || BinaryPathName == nullptr) {
        SetLastError(WIN_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A registration left over from an earlier run, scripted through RegisterServiceEarlier, makes
    // this fail with service exists. The caller then has to open the existing service instead.
    if (serviceRegistered_) {
        SetLastError(WIN_ERROR_SERVICE_EXISTS);
        return 0;
    }
    // Registering does not start the service. StartServiceA must follow before the device opens.
    serviceRegistered_ = true;
    servicePath_ = BinaryPathName;
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Service;
    return h;
}

bool SimPortSystem::StartServiceA(ScHandle Service, std::uint32_t NumArgs, const char** ArgVectors) {
    std::lock_guard lock(mutex_);
    Record(CallKind::StartServiceA,
           Hex(Service) + "," + std::to_string(NumArgs) + "," +
               (ArgVectors == nullptr ? "nil" : (ArgVectors[0] == nullptr ? "[nil]" : "[args]")));
    const auto it = scHandles_.find(Service);
    if (it == scHandles_.end() || it->second != ScKind::Service) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    if (const auto err = StepError(SimStep::StartService); err != 0) {
        SetLastError(err);
        return false;
    }
    // The checks run in this order: handle, scripted error, already running, not registered, then
    // driver file missing at the registered path.
    if (serviceRunning_) {
        SetLastError(WIN_ERROR_SERVICE_ALREADY_RUNNING);
        return false;
    }
    if (!serviceRegistered_) {
        SetLastError(WIN_ERROR_SERVICE_DOES_NOT_EXIST);
        return false;
    }
    if (!FileExists(servicePath_)) {
        SetLastError(WIN_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // From now on DeviceAvailable is true, so CreateFileA on the device path succeeds.
    serviceRunning_ = true;
    return true;
}

ScHandle SimPortSystem::OpenServiceA(ScHandle Manager, const char* ServiceName, std::uint32_t DesiredAccess) {
    std::lock_guard lock(mutex_);
    Record(CallKind::OpenServiceA, Hex(Manager) + "," + Str(ServiceName) + "," + Hex(DesiredAccess));
    const auto it = scHandles_.find(Manager);
    if (it == scHandles_.end() || it->second != ScKind::Manager) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const auto err = StepError(SimStep::OpenService); err != 0) {
        SetLastError(err);
        return 0;
    }
    // CreateServiceA accepts any name, but opening the service requires LPT_SERVICE_NAME, compared
    // without case.
    if (!serviceRegistered_ || ServiceName == nullptr || !SameText(ServiceName, LPT_SERVICE_NAME)) {
        SetLastError(WIN_ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Service;
    return h;
}

bool SimPortSystem::DeleteService(ScHandle Service) {
    std::lock_guard lock(mutex_);
    Record(CallKind::DeleteService, Hex(Service));
    const auto it = scHandles_.find(Service);
    if (it == scHandles_.end() || it->second != ScKind::Service) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    if (const auto err = StepError(SimStep::DeleteService); err != 0) {
        SetLastError(err);
        return false;
    }
    // The registration goes; a running driver stays loaded.
    serviceRegistered_ = false;
    servicePath_.clear();
    return true;
}

std::string SimPortSystem::ProgramFolder() {
    std::lock_guard lock(mutex_);
    Record(CallKind::ProgramFolder, "");
    return programFolder_;
}

std::uint8_t SimPortSystem::PortIn(std::uint16_t Port) {
    std::lock_guard lock(mutex_);
    // Direct port access needs no handle or running service; it reaches the hardware whenever the
    // port lies in range.
    RecordRegister(CallKind::PortIn, [&] { return Hex(Port); });
    return ReadRegisterAt(Port);
}

void SimPortSystem::PortOut(std::uint16_t Port, std::uint8_t Value) {
    std::lock_guard lock(mutex_);
    RecordRegister(CallKind::PortOut, [&] { return Hex(Port) + "," + Hex(Value); });
    WriteRegisterAt(Port, Value);
}

void SimPortSystem::RetryPortClaim() {
    std::lock_guard lock(mutex_);
    // Only logged and counted; it has no effect on the simulated port.
    Record(CallKind::RetryPortClaim, "");
}

void SimPortSystem::Sleep(std::uint32_t Ms) {
    std::lock_guard lock(mutex_);
    Record(CallKind::Sleep, std::to_string(Ms));
    // No real time passes. Widening to 64 bits before multiplying keeps large values, such as
    // 5,000,000 ms, from overflowing 32 bits.
    clock_.Advance(static_cast<std::uint64_t>(Ms) * 1000);
}

std::uint64_t SimPortSystem::TickMs() {
    std::lock_guard lock(mutex_);
    RecordRegister(CallKind::TickMs, [] { return std::string(); });
    // Whole milliseconds only: at 1999 us this returns 1.
    return clock_.NowUs() / 1000;
}

}  // namespace kemrup::sim
