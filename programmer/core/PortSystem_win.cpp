/*
 * Forwards each port-system call to the Win32 function of the same name, converting the opaque
 * THandle, ScHandle and HModule values to Win32 handles by reinterpret_cast. Every forwarded call
 * runs inside WithLastError, so the Win32 call sees the port system's last-error code and whatever
 * code it leaves becomes the port system's. The six service-manager entry points are resolved only
 * by LoadLibraryA and cleared by FreeLibrary; while they are null, each service call fails at
 * once. Port access runs the x86 in and out instructions in this process, and time comes from the
 * performance counter, with GetTickCount as the fallback.
 */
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

// GetProcAddress returns a function pointer, or null when the module lacks the name; it is stored
// as void* through a plain function-pointer cast, so a missing entry leaves its member null.
void* Bind(HMODULE Module, const char* Name) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(::GetProcAddress(Module, Name)));
}

template <typename Fn>
Fn As(void* Entry) {
    // Reverses Bind: void* to a generic function pointer, then to the exact signature declared
    // above, which must match the entry's real signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(Entry));
}

HANDLE ToHandle(THandle H) { return reinterpret_cast<HANDLE>(H); }
SC_HANDLE ToSc(ScHandle H) { return reinterpret_cast<SC_HANDLE>(H); }
ScHandle FromSc(SC_HANDLE H) { return reinterpret_cast<ScHandle>(H); }

// Makes a Win32 call with the thread's Win32 last-error code set to the port
// system's, and takes the code the call left back into it.
template <typename Win32Call>
auto WithLastError(Win32Call&& Call) {
    ::SetLastError(PortSystem::GetLastError());
    // The code is seeded first because many Win32 functions leave it untouched on success, so such
    // a call keeps the port system's earlier code instead of whatever the thread last held.
    const auto result = Call();
    PortSystem::SetLastError(::GetLastError());
    return result;
}

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is the 148-byte record");

}  // namespace

WinPortSystem::WinPortSystem() {
    // counterFrequency_ stays 0 when the counter is unavailable or reports no frequency, which
    // sends every TickMs call to GetTickCount.
    LARGE_INTEGER f;
    if (::QueryPerformanceFrequency(&f) && f.QuadPart > 0) counterFrequency_ = f.QuadPart;
}

std::uint32_t WinPortSystem::GetVersionPlatformId() {
    OSVERSIONINFOA info{};
    // GetVersionExA needs the size field set to the structure's size, which is the 148 checked by
    // the static_assert above.
    info.dwOSVersionInfoSize = 148;
    // Should the call ever fail, count as NT: the port instructions of the
    // older family would fault there.
    if (!::GetVersionExA(&info)) return WIN_VER_PLATFORM_WIN32_NT;
    return info.dwPlatformId;
}

THandle WinPortSystem::CreateFileA(const std::string& Path, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                                   std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) {
    const HANDLE h = WithLastError([&] {
        return ::CreateFileA(Path.c_str(), DesiredAccess, ShareMode, nullptr, CreationDisposition, FlagsAndAttributes,
                             nullptr);
    });
    // The HANDLE is passed back unchanged, so a failed open reaches the caller as
    // INVALID_HANDLE_VALUE converted to THandle.
    return reinterpret_cast<THandle>(h);
}

bool WinPortSystem::CloseHandle(THandle Handle) {
    return WithLastError([&] { return ::CloseHandle(ToHandle(Handle)); }) != FALSE;
}

bool WinPortSystem::DeviceIoControl(THandle Handle, std::uint32_t IoControlCode, void* InBuffer, std::uint32_t InSize,
                                    void* OutBuffer, std::uint32_t OutSize, std::uint32_t* BytesReturned) {
    // DWORD and std::uint32_t are distinct types here, so the count goes through a local DWORD and
    // is copied out. A null BytesReturned is allowed. No OVERLAPPED is passed, so the call
    // finishes before it returns.
    DWORD returned = 0;
    const BOOL ok = WithLastError([&] {
        return ::DeviceIoControl(ToHandle(Handle), IoControlCode, InBuffer, InSize, OutBuffer, OutSize, &returned,
                                 nullptr);
    });
    // This is written even when the call fails; the count then holds whatever was reported, which
    // is 0 if nothing was.
    if (BytesReturned != nullptr) *BytesReturned = returned;
    return ok != FALSE;
}

HModule WinPortSystem::LoadLibraryA(const std::string& Name) {
    const HMODULE module = WithLastError([&] { return ::LoadLibraryA(Name.c_str()); });
    if (module == nullptr) return 0;
    // Any successful load becomes the service library and rebinds all six entries, replacing
    // earlier bindings; an entry this module lacks is bound as null.
    serviceLibrary_ = reinterpret_cast<HModule>(module);
    openSCManager_ = Bind(module, "OpenSCManagerA");
    closeServiceHandle_ = Bind(module, "CloseServiceHandle");
    createService_ = Bind(module, "CreateServiceA");
    startService_ = Bind(module, "StartServiceA");
    openService_ = Bind(module, "OpenServiceA");
    deleteService_ = Bind(module, "DeleteService");
    return serviceLibrary_;
}

bool WinPortSystem::FreeLibrary(HModule Module) {
    // The bindings are dropped before the module is freed, whether or not the free succeeds, so a
    // later service call fails with ERROR_PROC_NOT_FOUND instead of calling into an unloaded
    // module. Freeing any other module leaves them untouched.
    if (Module == serviceLibrary_) {
        serviceLibrary_ = 0;
        openSCManager_ = closeServiceHandle_ = createService_ = nullptr;
        startService_ = openService_ = deleteService_ = nullptr;
    }
    return WithLastError([&] { return ::FreeLibrary(reinterpret_cast<HMODULE>(Module)); }) != FALSE;
}

ScHandle WinPortSystem::OpenSCManagerA(const char* MachineName, const char* DatabaseName, std::uint32_t DesiredAccess) {
    if (openSCManager_ == nullptr) {
        // Here the code is set directly and WithLastError is skipped, because no Win32 call is
        // made; the other service wrappers follow the same pattern.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    return FromSc(
        WithLastError([&] { return As<OpenSCManagerAFn>(openSCManager_)(MachineName, DatabaseName, DesiredAccess); }));
}

bool WinPortSystem::CloseServiceHandle(ScHandle Handle) {
    if (closeServiceHandle_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<CloseServiceHandleFn>(closeServiceHandle_)(ToSc(Handle)); }) != FALSE;
}

ScHandle WinPortSystem::CreateServiceA(ScHandle Manager, const char* ServiceName, const char* DisplayName,
                                       std::uint32_t DesiredAccess, std::uint32_t ServiceType, std::uint32_t StartType,
                                       std::uint32_t ErrorControl, const char* BinaryPathName,
                                       const char* LoadOrderGroup, std::uint32_t* TagId, const char* Dependencies,
                                       const char* ServiceStartName, const char* Password) {
    if (createService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    // The tag goes through a local DWORD for the same type reason as the byte count. A null TagId
    // is passed on as null, and the caller's tag is written only when it gave one.
    DWORD tag = 0;
    const SC_HANDLE h = WithLastError([&] {
        return As<CreateServiceAFn>(createService_)(ToSc(Manager), ServiceName, DisplayName, DesiredAccess, ServiceType,
                                                    StartType, ErrorControl, BinaryPathName, LoadOrderGroup,
                                                    TagId != nullptr ? &tag : nullptr, Dependencies, ServiceStartName,
                                                    Password);
    });
    if (TagId != nullptr) *TagId = tag;
    return FromSc(h);
}

bool WinPortSystem::StartServiceA(ScHandle Service, std::uint32_t NumArgs, const char** ArgVectors) {
    if (startService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<StartServiceAFn>(startService_)(ToSc(Service), NumArgs, ArgVectors); }) !=
           FALSE;
}

ScHandle WinPortSystem::OpenServiceA(ScHandle Manager, const char* ServiceName, std::uint32_t DesiredAccess) {
    if (openService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    return FromSc(
        WithLastError([&] { return As<OpenServiceAFn>(openService_)(ToSc(Manager), ServiceName, DesiredAccess); }));
}

bool WinPortSystem::DeleteService(ScHandle Service) {
    if (deleteService_ == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return WithLastError([&] { return As<DeleteServiceFn>(deleteService_)(ToSc(Service)); }) != FALSE;
}

std::string WinPortSystem::ProgramFolder() {
    // The buffer starts at MAX_PATH and doubles while the name fills it exactly, because
    // GetModuleFileNameA then truncates. Growth stops once the size reaches 32768: 260 grows to at
    // most 33280 over eight calls, and after that the name is taken as returned.
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size() || buf.size() >= 32768) {
            std::string path(buf.data(), n);
            // Keeps everything up to and including the last backslash, slash or colon, so the
            // folder ends with its separator; a name with no separator gives an empty string, as
            // does a failed call.
            const auto cut = path.find_last_of("\\/:");
            return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

std::uint8_t WinPortSystem::PortIn(std::uint16_t Port) {
    std::uint8_t value;
    // The byte comes back in AL. The Nd constraint lets the compiler encode a constant port number
    // below 256 as an immediate and use DX otherwise; PortOut uses the same scheme.
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(Port));
    return value;
}

void WinPortSystem::PortOut(std::uint16_t Port, std::uint8_t Value) {
    asm volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

void WinPortSystem::RetryPortClaim() {}

void WinPortSystem::Sleep(std::uint32_t Ms) { ::Sleep(Ms); }

std::uint64_t WinPortSystem::TickMs() {
    LARGE_INTEGER c;
    if (counterFrequency_ > 0 && ::QueryPerformanceCounter(&c)) {
        const auto count = static_cast<std::uint64_t>(c.QuadPart);
        const auto freq = static_cast<std::uint64_t>(counterFrequency_);
        // The count is split into whole seconds and a remainder so that count*1000 cannot overflow
        // 64 bits. With freq 10000000 and count 25000000 the result is 2*1000 +
        // 5000000*1000/10000000 = 2500 ms.
        return count / freq * 1000 + count % freq * 1000 / freq;
    }
    // The fallback has millisecond units but only 32-bit range, so it wraps after about 49.7 days.
    return ::GetTickCount();
}

// Returns the Windows implementation as the generic PortSystem, owned by the caller.
std::unique_ptr<PortSystem> CreatePlatformPortSystem() { return std::make_unique<WinPortSystem>(); }

}  // namespace kemrup
