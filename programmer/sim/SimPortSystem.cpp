#include "programmer/sim/SimPortSystem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "programmer/core/LPTIO.h"

namespace kemrup::sim {
namespace {

std::string Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string Str(const char* s) { return s == nullptr ? std::string("nil") : std::string(s); }

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Records(const TPortIORec* recs, std::size_t count) {
    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X:%02X", i == 0 ? "" : " ", recs[i].Addr, recs[i].Data);
        out += buf;
    }
    return out;
}

constexpr std::uint16_t kHardwareBase = 0x378;
constexpr HModule kAdvApiBase = 0x77DD0000;

}  // namespace

const std::array<std::string_view, SimPortSystem::kCallKinds> SimPortSystem::kCallNames = {
    "GetVersionExA",  "CreateFileA",   "CloseHandle",    "DeviceIoControl",
    "LoadLibraryA",   "FreeLibrary",   "OpenSCManagerA", "CloseServiceHandle",
    "CreateServiceA", "StartServiceA", "OpenServiceA",   "DeleteService",
    "ProgramFolder",  "PortIn",        "PortOut",        "RetryPortClaim",
    "Sleep",          "TickMs",
};

SimPortSystem::SimPortSystem(SimClock& clock) : clock_(clock) {}

// --- Scripting -------------------------------------------------------------

void SimPortSystem::SetFamily(Family family) {
    SetPlatformId(family == Family::NT ? WIN_VER_PLATFORM_WIN32_NT : WIN_VER_PLATFORM_WIN32_WINDOWS);
}

void SimPortSystem::SetPlatformId(std::uint32_t platformId) {
    std::lock_guard lock(mutex_);
    platformId_ = platformId;
}

void SimPortSystem::SetDevicePresent(bool present) {
    std::lock_guard lock(mutex_);
    devicePresent_ = present;
}

void SimPortSystem::RegisterServiceEarlier(const std::string& driverPath) {
    std::lock_guard lock(mutex_);
    serviceRegistered_ = true;
    servicePath_ = driverPath;
}

void SimPortSystem::SetDriverFilePresent(bool present) {
    std::lock_guard lock(mutex_);
    driverFilePresent_ = present;
}

void SimPortSystem::AddFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.insert(path);
}

void SimPortSystem::SetProgramFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    programFolder_ = folder;
}

void SimPortSystem::FailStep(SimStep step, std::uint32_t error) {
    std::lock_guard lock(mutex_);
    if (error == 0) {
        stepErrors_.erase(step);
    } else {
        stepErrors_[step] = error;
    }
}

void SimPortSystem::SetDeviceControlError(std::uint32_t error) {
    std::lock_guard lock(mutex_);
    deviceControlError_ = error;
}

void SimPortSystem::AttachPort(PortHardware* hardware) {
    std::lock_guard lock(mutex_);
    hardware_ = hardware;
}

void SimPortSystem::SetRecordRegisterCalls(bool record) {
    std::lock_guard lock(mutex_);
    recordRegisterCalls_ = record;
}

// --- Inspection ------------------------------------------------------------

std::vector<SimPortSystem::Call> SimPortSystem::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t SimPortSystem::CallCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find(kCallNames.begin(), kCallNames.end(), name);
    return it == kCallNames.end() ? 0 : callCounts_[static_cast<std::size_t>(it - kCallNames.begin())];
}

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

void SimPortSystem::Record(CallKind kind, std::string args) {
    ++callCounts_[static_cast<std::size_t>(kind)];
    calls_.push_back(Call{std::string(kCallNames[static_cast<std::size_t>(kind)]), std::move(args)});
}

std::uint32_t SimPortSystem::StepError(SimStep step) const {
    const auto it = stepErrors_.find(step);
    return it == stepErrors_.end() ? 0 : it->second;
}

bool SimPortSystem::DeviceAvailable() const { return devicePresent_ || serviceRunning_; }

std::string SimPortSystem::DriverFilePath() const { return programFolder_ + LPT_DRIVER_FILE_NAME; }

bool SimPortSystem::FileExists(const std::string& path) const {
    if (driverFilePresent_ && SameText(path, DriverFilePath())) return true;
    for (const auto& f : files_) {
        if (SameText(f, path)) return true;
    }
    return false;
}

std::uint8_t SimPortSystem::ReadRegisterAt(std::uint16_t port) {
    ++registerAccesses_;
    if (hardware_ != nullptr && port >= kHardwareBase && port <= kHardwareBase + 2)
        return hardware_->ReadRegister(port - kHardwareBase);
    return 0xFF;
}

void SimPortSystem::WriteRegisterAt(std::uint16_t port, std::uint8_t value) {
    ++registerAccesses_;
    if (hardware_ != nullptr && port >= kHardwareBase && port <= kHardwareBase + 2)
        hardware_->WriteRegister(port - kHardwareBase, value);
}

// --- PortSystem ------------------------------------------------------------

std::uint32_t SimPortSystem::GetVersionPlatformId() {
    std::lock_guard lock(mutex_);
    Record(CallKind::GetVersionExA, "148");
    return platformId_;
}

THandle SimPortSystem::CreateFileA(const std::string& path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                                   std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CreateFileA, path + "," + Hex(desiredAccess) + "," + Hex(shareMode) + "," +
                                      Hex(creationDisposition) + "," + Hex(flagsAndAttributes));
    if (!SameText(path, LPT_DEVICE_PATH) || !DeviceAvailable()) {
        SetLastError(WIN_ERROR_FILE_NOT_FOUND);
        return WIN_INVALID_HANDLE_VALUE;
    }
    const THandle h = nextHandle_;
    nextHandle_ += 4;
    handles_.insert(h);
    return h;
}

bool SimPortSystem::CloseHandle(THandle handle) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CloseHandle, Hex(static_cast<std::uint64_t>(handle)));
    if (handles_.erase(handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool SimPortSystem::DeviceIoControl(THandle handle, std::uint32_t ioControlCode, void* inBuffer, std::uint32_t inSize,
                                    void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) {
    std::lock_guard lock(mutex_);
    const std::size_t count = inBuffer == nullptr ? 0 : inSize / sizeof(TPortIORec);
    RecordRegister(CallKind::DeviceIoControl, [&] {
        return Hex(static_cast<std::uint64_t>(handle)) + "," + Hex(ioControlCode) + "," +
               Records(static_cast<TPortIORec*>(inBuffer), count) + "," + std::to_string(inSize) + "," +
               std::to_string(outSize);
    });
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (handles_.count(handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    const bool read = ioControlCode == IOCTL_READ_PORTS;
    if (!read && ioControlCode != IOCTL_WRITE_PORTS) {
        SetLastError(WIN_ERROR_INVALID_FUNCTION);
        return false;
    }
    if (inBuffer == nullptr || inSize == 0 || inSize % sizeof(TPortIORec) != 0 ||
        (read && (outBuffer == nullptr || outSize < inSize))) {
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
    std::memcpy(recs, inBuffer, inSize);
    for (std::size_t i = 0; i < count; ++i) {
        auto& r = recs[i];
        const auto port =
            static_cast<std::uint16_t>(PortBaseOfSelector(static_cast<std::uint8_t>(r.Addr >> 4)) + (r.Addr & 7));
        if (read) {
            r.Data = ReadRegisterAt(port);
        } else {
            WriteRegisterAt(port, r.Data);
        }
    }
    if (read) {
        std::memcpy(outBuffer, recs, inSize);
        if (bytesReturned != nullptr) *bytesReturned = inSize;
    }
    if (deviceControlError_ != 0) {
        SetLastError(deviceControlError_);
        return false;
    }
    return true;
}

HModule SimPortSystem::LoadLibraryA(const std::string& name) {
    std::lock_guard lock(mutex_);
    Record(CallKind::LoadLibraryA, name);
    if (const auto err = StepError(SimStep::LoadLibrary); err != 0) {
        SetLastError(err);
        return 0;
    }
    if (!SameText(name, LPT_SERVICE_LIBRARY)) {
        SetLastError(WIN_ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const HModule m = kAdvApiBase + libraries_.size() * 0x10000;
    libraries_.insert(m);
    return m;
}

bool SimPortSystem::FreeLibrary(HModule module) {
    std::lock_guard lock(mutex_);
    Record(CallKind::FreeLibrary, Hex(module));
    if (libraries_.erase(module) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

ScHandle SimPortSystem::OpenSCManagerA(const char* machineName, const char* databaseName, std::uint32_t desiredAccess) {
    std::lock_guard lock(mutex_);
    Record(CallKind::OpenSCManagerA, Str(machineName) + "," + Str(databaseName) + "," + Hex(desiredAccess));
    if (const auto err = StepError(SimStep::OpenSCManager); err != 0) {
        SetLastError(err);
        return 0;
    }
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Manager;
    return h;
}

bool SimPortSystem::CloseServiceHandle(ScHandle handle) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CloseServiceHandle, Hex(handle));
    if (scHandles_.erase(handle) == 0) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

ScHandle SimPortSystem::CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                                       std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                                       std::uint32_t errorControl, const char* binaryPathName,
                                       const char* loadOrderGroup, std::uint32_t* tagId, const char* dependencies,
                                       const char* serviceStartName, const char* password) {
    std::lock_guard lock(mutex_);
    Record(CallKind::CreateServiceA, Hex(manager) + "," + Str(serviceName) + "," + Str(displayName) + "," +
                                         Hex(desiredAccess) + "," + Hex(serviceType) + "," + Hex(startType) + "," +
                                         Hex(errorControl) + "," + Str(binaryPathName) + "," + Str(loadOrderGroup) +
                                         "," + (tagId == nullptr ? "nil" : "tag") + "," + Str(dependencies) + "," +
                                         Str(serviceStartName) + "," + Str(password));
    const auto it = scHandles_.find(manager);
    if (it == scHandles_.end() || it->second != ScKind::Manager) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const auto err = StepError(SimStep::CreateService); err != 0) {
        SetLastError(err);
        return 0;
    }
    if (serviceName == nullptr || binaryPathName == nullptr) {
        SetLastError(WIN_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (serviceRegistered_) {
        SetLastError(WIN_ERROR_SERVICE_EXISTS);
        return 0;
    }
    serviceRegistered_ = true;
    servicePath_ = binaryPathName;
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Service;
    return h;
}

bool SimPortSystem::StartServiceA(ScHandle service, std::uint32_t numArgs, const char** argVectors) {
    std::lock_guard lock(mutex_);
    Record(CallKind::StartServiceA,
           Hex(service) + "," + std::to_string(numArgs) + "," +
               (argVectors == nullptr ? "nil" : (argVectors[0] == nullptr ? "[nil]" : "[args]")));
    const auto it = scHandles_.find(service);
    if (it == scHandles_.end() || it->second != ScKind::Service) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return false;
    }
    if (const auto err = StepError(SimStep::StartService); err != 0) {
        SetLastError(err);
        return false;
    }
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
    serviceRunning_ = true;
    return true;
}

ScHandle SimPortSystem::OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t desiredAccess) {
    std::lock_guard lock(mutex_);
    Record(CallKind::OpenServiceA, Hex(manager) + "," + Str(serviceName) + "," + Hex(desiredAccess));
    const auto it = scHandles_.find(manager);
    if (it == scHandles_.end() || it->second != ScKind::Manager) {
        SetLastError(WIN_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const auto err = StepError(SimStep::OpenService); err != 0) {
        SetLastError(err);
        return 0;
    }
    if (!serviceRegistered_ || serviceName == nullptr || !SameText(serviceName, LPT_SERVICE_NAME)) {
        SetLastError(WIN_ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const ScHandle h = nextScHandle_++;
    scHandles_[h] = ScKind::Service;
    return h;
}

bool SimPortSystem::DeleteService(ScHandle service) {
    std::lock_guard lock(mutex_);
    Record(CallKind::DeleteService, Hex(service));
    const auto it = scHandles_.find(service);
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

std::uint8_t SimPortSystem::PortIn(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    RecordRegister(CallKind::PortIn, [&] { return Hex(port); });
    return ReadRegisterAt(port);
}

void SimPortSystem::PortOut(std::uint16_t port, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    RecordRegister(CallKind::PortOut, [&] { return Hex(port) + "," + Hex(value); });
    WriteRegisterAt(port, value);
}

void SimPortSystem::RetryPortClaim() {
    std::lock_guard lock(mutex_);
    Record(CallKind::RetryPortClaim, "");
}

void SimPortSystem::Sleep(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    Record(CallKind::Sleep, std::to_string(ms));
    clock_.Advance(static_cast<std::uint64_t>(ms) * 1000);
}

std::uint64_t SimPortSystem::TickMs() {
    std::lock_guard lock(mutex_);
    RecordRegister(CallKind::TickMs, [] { return std::string(); });
    return clock_.NowUs() / 1000;
}

}  // namespace kemrup::sim
