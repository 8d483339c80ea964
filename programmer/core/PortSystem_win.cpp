#include "programmer/core/PortSystem_win.h"

// clang-format off
#include <windows.h>
#include <winsvc.h>
// clang-format on

#include <vector>

namespace kemrup {
namespace {

using OpenSCManagerAFn = SC_HANDLE(WINAPI*)(LPCSTR, LPCSTR, DWORD);
using CloseServiceHandleFn = BOOL(WINAPI*)(SC_HANDLE);
using CreateServiceAFn = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD, DWORD, DWORD, LPCSTR, LPCSTR,
                                            LPDWORD, LPCSTR, LPCSTR, LPCSTR);
using StartServiceAFn = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPCSTR*);
using OpenServiceAFn = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCSTR, DWORD);
using DeleteServiceFn = BOOL(WINAPI*)(SC_HANDLE);

void* Bind(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

template <typename Fn>
Fn As(void* entry) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(entry));
}

HANDLE ToHandle(THandle h) { return reinterpret_cast<HANDLE>(h); }
SC_HANDLE ToSc(ScHandle h) { return reinterpret_cast<SC_HANDLE>(h); }
ScHandle FromSc(SC_HANDLE h) { return reinterpret_cast<ScHandle>(h); }

// Makes a Win32 call with the thread's Win32 last-error code set to the port
// system's, and takes the code the call left back into it.
template <typename Call>
auto WithLastError(Call&& call) {
    ::SetLastError(PortSystem::GetLastError());
    const auto result = call();
    PortSystem::SetLastError(::GetLastError());
    return result;
}

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is the 148-byte record");

}  // namespace

WinPortSystem::WinPortSystem() {
    LARGE_INTEGER f;
    if (::QueryPerformanceFrequency(&f) && f.QuadPart > 0) counterFrequency_ = f.QuadPart;
}

std::uint32_t WinPortSystem::GetVersionPlatformId() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 148;
    // Should the call ever fail, count as NT: the port instructions of the
    // older family would fault there.
    if (!::GetVersionExA(&info)) return WIN_VER_PLATFORM_WIN32_NT;
    return info.dwPlatformId;
}

THandle WinPortSystem::CreateFileA(const std::string& path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                                   std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
    const HANDLE h = WithLastError([&] {
        return ::CreateFileA(path.c_str(), desiredAccess, shareMode, nullptr, creationDisposition, flagsAndAttributes,
                             nullptr);
    });
    return reinterpret_cast<THandle>(h);
}

bool WinPortSystem::CloseHandle(THandle handle) {
    return WithLastError([&] { return ::CloseHandle(ToHandle(handle)); }) != FALSE;
}

bool WinPortSystem::DeviceIoControl(THandle handle, std::uint32_t ioControlCode, void* inBuffer, std::uint32_t inSize,
                                    void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) {
    DWORD returned = 0;
    const BOOL ok = WithLastError([&] {
        return ::DeviceIoControl(ToHandle(handle), ioControlCode, inBuffer, inSize, outBuffer, outSize, &returned,
                                 nullptr);
    });
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return ok != FALSE;
}

HModule WinPortSystem::LoadLibraryA(const std::string& name) {
    const HMODULE module = WithLastError([&] { return ::LoadLibraryA(name.c_str()); });
    if (module == nullptr) return 0;
    serviceLibrary_ = reinterpret_cast<HModule>(module);
    openSCManager_ = Bind(module, "OpenSCManagerA");
    closeServiceHandle_ = Bind(module, "CloseServiceHandle");
    createService_ = Bind(module, "CreateServiceA");
    startService_ = Bind(module, "StartServiceA");
    openService_ = Bind(module, "OpenServiceA");
    deleteService_ = Bind(module, "DeleteService");
    return serviceLibrary_;
}

bool WinPortSystem::FreeLibrary(HModule module) {
    if (module == serviceLibrary_) {
        serviceLibrary_ = 0;
        openSCManager_ = closeServiceHandle_ = createService_ = nullptr;
        startService_ = openService_ = deleteService_ = nullptr;
    }
    return WithLastError([&] { return ::FreeLibrary(reinterpret_cast<HMODULE>(module)); }) != FALSE;
}

ScHandle WinPortSystem::OpenSCManagerA(const char* machineName, const char* databaseName, std::uint32_t desiredAccess) {
    if (openSCManager_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    return FromSc(
        WithLastError([&] { return As<OpenSCManagerAFn>(openSCManager_)(machineName, databaseName, desiredAccess); }));
}

bool WinPortSystem::CloseServiceHandle(ScHandle handle) {
    if (closeServiceHandle_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<CloseServiceHandleFn>(closeServiceHandle_)(ToSc(handle)); }) != FALSE;
}

ScHandle WinPortSystem::CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                                       std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                                       std::uint32_t errorControl, const char* binaryPathName,
                                       const char* loadOrderGroup, std::uint32_t* tagId, const char* dependencies,
                                       const char* serviceStartName, const char* password) {
    if (createService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    DWORD tag = 0;
    const SC_HANDLE h = WithLastError([&] {
        return As<CreateServiceAFn>(createService_)(ToSc(manager), serviceName, displayName, desiredAccess, serviceType,
                                                    startType, errorControl, binaryPathName, loadOrderGroup,
                                                    tagId != nullptr ? &tag : nullptr, dependencies, serviceStartName,
                                                    password);
    });
    if (tagId != nullptr) *tagId = tag;
    return FromSc(h);
}

bool WinPortSystem::StartServiceA(ScHandle service, std::uint32_t numArgs, const char** argVectors) {
    if (startService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<StartServiceAFn>(startService_)(ToSc(service), numArgs, argVectors); }) !=
           FALSE;
}

ScHandle WinPortSystem::OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t desiredAccess) {
    if (openService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    return FromSc(
        WithLastError([&] { return As<OpenServiceAFn>(openService_)(ToSc(manager), serviceName, desiredAccess); }));
}

bool WinPortSystem::DeleteService(ScHandle service) {
    if (deleteService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<DeleteServiceFn>(deleteService_)(ToSc(service)); }) != FALSE;
}

std::string WinPortSystem::ProgramFolder() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size() || buf.size() >= 32768) {
            std::string path(buf.data(), n);
            const auto cut = path.find_last_of("\\/:");
            return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

std::uint8_t WinPortSystem::PortIn(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void WinPortSystem::PortOut(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void WinPortSystem::RetryPortClaim() {}

void WinPortSystem::Sleep(std::uint32_t ms) { ::Sleep(ms); }

std::uint64_t WinPortSystem::TickMs() {
    LARGE_INTEGER c;
    if (counterFrequency_ > 0 && ::QueryPerformanceCounter(&c)) {
        const auto count = static_cast<std::uint64_t>(c.QuadPart);
        const auto freq = static_cast<std::uint64_t>(counterFrequency_);
        return count / freq * 1000 + count % freq * 1000 / freq;
    }
    return ::GetTickCount();
}

std::unique_ptr<PortSystem> CreatePlatformPortSystem() { return std::make_unique<WinPortSystem>(); }

}  // namespace kemrup
