/*
 * Implements PortSystem on Linux by mapping the driver's single device path onto the kernel's
 * ppdev parallel-port devices. On the first accepted CreateFileA, OpenPortsLocked finds ports
 * under procRoot/sys/dev/parport by their base-addr files and opens each devRoot/parportN. Handles
 * are plain counters kept in a set. Each record is routed to the open port whose base equals
 * PortBaseOfSelector of its selector. A port is claimed on its first record; a failed claim is
 * remembered until RetryPortClaim. The first claimed port is published in the atomic word
 * fastPort_, together with its handle and descriptor, so one-record calls through that handle skip
 * the mutex. All other calls run under mutex_. The service-manager and library calls fail with an
 * error code set, and the port instructions do nothing.
 */
#include "programmer/core/PortSystem_linux.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "programmer/core/LPTIO.h"

namespace kemrup {
namespace {

// Case-insensitive comparison, so the device path matches whatever its letter case.
bool SameText(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

// "parportN" -> N, or -1.
int PortNumberOfName(const std::string& Name) {
    const std::string prefix = "parport";
    // The name must carry at least one character after the prefix, so "parport" alone gives -1.
    if (Name.size() <= prefix.size() || Name.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = Name.substr(prefix.size());
    // At most four digits, so atoi cannot overflow. Worked example: "parport12" gives 12, while
    // "parport12345" and "parport1a" give -1.
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return -1;
    return std::atoi(digits.c_str());
}

// The first decimal number of a base-addr file, when it is a 16-bit port.
bool ReadBaseAddress(const std::filesystem::path& File, std::uint16_t& Base) {
    // Only the first line is read. Leading blanks and tabs are skipped, and digits are read until
    // the first non-digit, so only the first number counts.
    std::ifstream in(File);
    if (!in) return false;
    std::string text;
    std::getline(in, text);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        // Rejected as soon as the running value passes 0xFFFF. Worked example: "888" gives 888,
        // which is 0x378, and "70000" gives false.
        if (value > 0xFFFF) return false;
    }
    Base = static_cast<std::uint16_t>(value);
    return true;
}

// The control byte written right after a claim. It is the same raw byte that WriteControl(0)
// sends, because that call XORs with LPT_CONTROL_MASK.
constexpr std::uint8_t kControlPowerOff = 0x0B;

// The ppdev request for each register number (addr & 7); 0 where none. The
// status register takes no writes, on the hardware as here.
constexpr unsigned long kReadRequest[8] = {PPRDATA, PPRSTATUS, PPRCONTROL, 0, 0, 0, 0, 0};
// A write to register 1 finds 0 here. ServeRecordLocked then reports success and touches nothing,
// while the other registers without a request give EINVAL.
constexpr unsigned long kWriteRequest[8] = {PPWDATA, 0, PPWCONTROL, 0, 0, 0, 0, 0};

// The published port's word (see fastPort_), or 0 when the values do not fit.
std::uint64_t PackFastPort(THandle Handle, std::uint8_t Selector, int Fd) {
    // Layout: bits 0..31 hold the handle, 32..39 the selector and 40..63 the descriptor. A handle
    // that is not positive or needs more than 32 bits, or a descriptor above 24 bits, yields 0,
    // and nothing is published. Worked example: handle 1, selector 2, fd 5 gives
    // 0x0000050200000001.
    if (Handle <= 0 || Handle > 0xFFFFFFFF || Fd < 0 || Fd > 0xFFFFFF) return 0;
    return static_cast<std::uint64_t>(Handle) | std::uint64_t{Selector} << 32 | static_cast<std::uint64_t>(Fd) << 40;
}
THandle FastHandle(std::uint64_t Word) { return static_cast<THandle>(Word & 0xFFFFFFFF); }
std::uint8_t FastSelector(std::uint64_t Word) { return static_cast<std::uint8_t>((Word >> 32) & 0x0F); }
int FastFd(std::uint64_t Word) { return static_cast<int>(Word >> 40); }

}  // namespace

// --- The real kernel -------------------------------------------------------

int LinuxOsCalls::Open(const std::string& Path, int Flags) {
    // These calls return the negated errno on failure, or the descriptor or 0 on success.
    const int fd = ::open(Path.c_str(), Flags);
    return fd < 0 ? -errno : fd;
}

int LinuxOsCalls::Close(int Fd) { return ::close(Fd) < 0 ? -errno : 0; }

int LinuxOsCalls::Ioctl(int Fd, unsigned long Request, void* Arg) { return ::ioctl(Fd, Request, Arg) < 0 ? -errno : 0; }

// --- LinuxPortSystem -------------------------------------------------------

LinuxPortSystem::LinuxPortSystem() : LinuxPortSystem(std::make_shared<LinuxOsCalls>(), "/proc", "/dev") {}

// The kernel calls and both root folders come from the caller; the default constructor passes the
// real calls with /proc and /dev.
LinuxPortSystem::LinuxPortSystem(std::shared_ptr<LinuxOsCalls> Os, std::string ProcRoot, std::string DevRoot)
    : os_(std::move(Os)), procRoot_(std::move(ProcRoot)), devRoot_(std::move(DevRoot)) {}

LinuxPortSystem::~LinuxPortSystem() {
    // The fast word is cleared before any descriptor closes. Only claimed ports are released;
    // every port's descriptor is closed.
    fastPort_.store(0, std::memory_order_release);
    for (Port& p : ports_) {
        if (p.state == ClaimState::Claimed) os_->Ioctl(p.fd, PPRELEASE, nullptr);
        os_->Close(p.fd);
    }
}

// Always reports NT, so TLPTPort uses the device and never the port instructions.
std::uint32_t LinuxPortSystem::GetVersionPlatformId() { return WIN_VER_PLATFORM_WIN32_NT; }

// Runs with mutex_ held and only while ports_ is empty. Returns 0 once at least one port opened.
// Otherwise it returns the errno of the last failed open, or ENOENT when no port was found.
int LinuxPortSystem::OpenPortsLocked() {
    namespace fs = std::filesystem;
    std::vector<FoundPort> found;
    std::error_code ec;
    const fs::path dir = fs::path(procRoot_) / "sys" / "dev" / "parport";
    // An unreadable folder, or an error while iterating, simply ends the scan.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const int n = PortNumberOfName(it->path().filename().string());
        std::uint16_t base = 0;
        if (n >= 0 && ReadBaseAddress(it->path() / "base-addr", base)) found.push_back({n, base});
    }
    // Sorting by number before the base check lets the lower-numbered device take a shared base.
    // When that device fails to open, a higher one at the same base can still take it.
    std::sort(found.begin(), found.end(), [](const FoundPort& A, const FoundPort& B) { return A.number < B.number; });

    int error = ENOENT;
    for (const FoundPort& f : found) {
        // Two devices at one base: the lower number serves it.
        if (std::any_of(ports_.begin(), ports_.end(), [&](const Port& P) { return P.base == f.base; })) continue;
        const std::string device = (fs::path(devRoot_) / ("parport" + std::to_string(f.number))).string();
        const int fd = os_->Open(device, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = -fd;
            continue;
        }
        ports_.push_back(Port{f.number, f.base, fd, ClaimState::Unclaimed, 0});
    }
    return ports_.empty() ? error : 0;
}

THandle LinuxPortSystem::CreateFileA(const std::string& Path, std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::uint32_t) {
    std::lock_guard lock(mutex_);
    // Only the driver's device path is served; the access, share, disposition and attribute
    // arguments are ignored.
    if (!SameText(Path, LPT_DEVICE_PATH)) {
        SetLastError(ENOENT);
        return WIN_INVALID_HANDLE_VALUE;
    }
    // A failed scan leaves ports_ empty, so the next CreateFileA scans again.
    if (ports_.empty()) {
        if (const int error = OpenPortsLocked(); error != 0) {
            SetLastError(static_cast<std::uint32_t>(error));
            return WIN_INVALID_HANDLE_VALUE;
        }
    }
    // Every successful call gets a fresh handle, and all handles share the same open ports.
    const THandle h = nextHandle_++;
    handles_.insert(h);
    return h;
}

bool LinuxPortSystem::CloseHandle(THandle Handle) {
    std::lock_guard lock(mutex_);
    // The ports stay open and claimed until this object ends.
    if (handles_.erase(Handle) == 0) {
        SetLastError(EBADF);
        return false;
    }
    const std::uint64_t fast = fastPort_.load(std::memory_order_relaxed);
    // A published handle is withdrawn, so its later calls take the checked path, which then
    // refuses them with EBADF.
    if (fast != 0 && FastHandle(fast) == Handle) fastPort_.store(0, std::memory_order_release);
    return true;
}

int LinuxPortSystem::ClaimLocked(Port& Claimed) {
    // Exclusive access, then the claim, then the power-off control byte. The control write is
    // tried twice before the claim is released.
    int r = os_->Ioctl(Claimed.fd, PPEXCL, nullptr);
    if (r == 0) r = os_->Ioctl(Claimed.fd, PPCLAIM, nullptr);
    if (r == 0) {
        unsigned char control = kControlPowerOff;
        r = os_->Ioctl(Claimed.fd, PPWCONTROL, &control);
        if (r != 0) {
            // The byte is set again before the retry because the ioctl receives a pointer to it.
            control = kControlPowerOff;
            r = os_->Ioctl(Claimed.fd, PPWCONTROL, &control);
        }
        if (r != 0) os_->Ioctl(Claimed.fd, PPRELEASE, nullptr);
    }
    // The error is stored, so later records for this port return it at once, without a new claim
    // attempt, until RetryPortClaim.
    if (r != 0) {
        Claimed.state = ClaimState::Failed;
        Claimed.claimError = -r;
        return -r;
    }
    Claimed.state = ClaimState::Claimed;
    return 0;
}

// Returns a positive errno, or 0 on success. Worked example: Addr 0x21 is selector 2 and register
// 1; it is served by the port found at base 0x378, or gives ENODEV when no open port has that
// base.
int LinuxPortSystem::ServeRecordLocked(THandle Handle, bool Read, std::uint8_t Addr, std::uint8_t& Data) {
    const auto selector = static_cast<std::uint8_t>(Addr >> 4);
    const std::uint16_t base = PortBaseOfSelector(selector);
    const int reg = Addr & 7;
    const auto it = std::find_if(ports_.begin(), ports_.end(), [&](const Port& P) { return P.base == base; });
    if (it == ports_.end()) return ENODEV;
    if (it->state == ClaimState::Failed) return it->claimError;
    if (it->state == ClaimState::Unclaimed) {
        if (const int error = ClaimLocked(*it); error != 0) return error;
        // Only the first port claimed, with the handle that claimed it, becomes the fast path. A
        // port claimed later always goes through the mutex.
        if (fastPort_.load(std::memory_order_relaxed) == 0)
            fastPort_.store(PackFastPort(Handle, selector, it->fd), std::memory_order_release);
    }
    const unsigned long request = Read ? kReadRequest[reg] : kWriteRequest[reg];
    if (request == 0) return Read || reg != 1 ? EINVAL : 0;
    unsigned char value = Data;
    const int r = os_->Ioctl(it->fd, request, &value);
    if (r != 0) return -r;
    // Data changes only on a read; a write leaves the caller's byte as it was.
    if (Read) Data = value;
    return 0;
}

bool LinuxPortSystem::DeviceIoControl(THandle Handle, std::uint32_t IoControlCode, void* InBuffer, std::uint32_t InSize,
                                      void* OutBuffer, std::uint32_t OutSize, std::uint32_t* BytesReturned) {
    // One record for the claimed port through the claiming handle: straight to the kernel.
    const std::uint64_t fast = fastPort_.load(std::memory_order_acquire);
    // The fast path needs the published word, exactly one record, the publishing handle and an
    // input buffer. It does not look at the claim state, because the published port is always a
    // claimed one.
    if (fast != 0 && InSize == sizeof(TPortIORec) && FastHandle(fast) == Handle && InBuffer != nullptr) {
        auto* in = static_cast<std::uint8_t*>(InBuffer);
        const std::uint8_t addr = in[0];
        const bool read = IoControlCode == IOCTL_READ_PORTS;
        unsigned long request = 0;
        if (read) {
            if (OutBuffer != nullptr && OutSize >= sizeof(TPortIORec)) request = kReadRequest[addr & 7];
        } else if (IoControlCode == IOCTL_WRITE_PORTS) {
            request = kWriteRequest[addr & 7];
        }
        // A record for another selector, a register without a request, or a read without room in
        // the output buffer drops through to the checked path. That path then reports the error,
        // or the no-op for a status write.
        if (request != 0 && (addr >> 4) == FastSelector(fast)) {
            unsigned char value = in[1];
            const int r = os_->Ioctl(FastFd(fast), request, &value);
            // A successful read reports 2 bytes; a write or a failed read reports 0.
            if (BytesReturned != nullptr) *BytesReturned = read && r == 0 ? sizeof(TPortIORec) : 0;
            if (r != 0) {
                SetLastError(static_cast<std::uint32_t>(-r));
                return false;
            }
            if (read) {
                auto* out = static_cast<std::uint8_t*>(OutBuffer);
                out[0] = addr;
                out[1] = value;
            }
            return true;
        }
    }
    return DeviceIoControlChecked(Handle, IoControlCode, InBuffer, InSize, OutBuffer, OutSize, BytesReturned);
}

bool LinuxPortSystem::DeviceIoControlChecked(THandle Handle, std::uint32_t IoControlCode, void* InBuffer,
                                             std::uint32_t InSize, void* OutBuffer, std::uint32_t OutSize,
                                             std::uint32_t* BytesReturned) {
    std::lock_guard lock(mutex_);
    // Records are served in order and the first failure stops the loop. Earlier writes stay done,
    // and earlier reads are already copied out.
    if (BytesReturned != nullptr) *BytesReturned = 0;
    if (handles_.count(Handle) == 0) {
        SetLastError(EBADF);
        return false;
    }
    const bool read = IoControlCode == IOCTL_READ_PORTS;
    if ((!read && IoControlCode != IOCTL_WRITE_PORTS) || InBuffer == nullptr || InSize == 0 ||
        InSize % sizeof(TPortIORec) != 0 || (read && (OutBuffer == nullptr || OutSize < InSize))) {
        SetLastError(EINVAL);
        return false;
    }
    const std::uint32_t count = InSize / static_cast<std::uint32_t>(sizeof(TPortIORec));
    const auto* in = static_cast<const std::uint8_t*>(InBuffer);
    auto* out = static_cast<std::uint8_t*>(OutBuffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each record is read from the input before the output is written, so one buffer can serve
        // as both, as TLPTPort passes it.
        const std::uint8_t addr = in[2 * i];
        std::uint8_t data = in[2 * i + 1];
        if (const int error = ServeRecordLocked(Handle, read, addr, data); error != 0) {
            SetLastError(static_cast<std::uint32_t>(error));
            return false;
        }
        if (read) {
            out[2 * i] = addr;
            out[2 * i + 1] = data;
        }
    }
    // Only a read that completes entirely reports its byte count.
    if (read && BytesReturned != nullptr) *BytesReturned = InSize;
    return true;
}

// Returning 0 makes TLPTPort skip every service step.
HModule LinuxPortSystem::LoadLibraryA(const std::string&) {
    // No service manager here: the program loads no kernel module itself.
    SetLastError(ENOENT);
    return 0;
}

bool LinuxPortSystem::FreeLibrary(HModule) {
    SetLastError(EINVAL);
    return false;
}

// Each service-manager call fails with ENOSYS and returns 0 or false.
ScHandle LinuxPortSystem::OpenSCManagerA(const char*, const char*, std::uint32_t) {
    SetLastError(ENOSYS);
    return 0;
}

bool LinuxPortSystem::CloseServiceHandle(ScHandle) {
    SetLastError(ENOSYS);
    return false;
}

ScHandle LinuxPortSystem::CreateServiceA(ScHandle, const char*, const char*, std::uint32_t, std::uint32_t,
                                         std::uint32_t, std::uint32_t, const char*, const char*, std::uint32_t*,
                                         const char*, const char*, const char*) {
    SetLastError(ENOSYS);
    return 0;
}

bool LinuxPortSystem::StartServiceA(ScHandle, std::uint32_t, const char**) {
    SetLastError(ENOSYS);
    return false;
}

ScHandle LinuxPortSystem::OpenServiceA(ScHandle, const char*, std::uint32_t) {
    SetLastError(ENOSYS);
    return 0;
}

bool LinuxPortSystem::DeleteService(ScHandle) {
    SetLastError(ENOSYS);
    return false;
}

std::string LinuxPortSystem::ProgramFolder() {
    std::error_code ec;
    // Worked example: an executable at /opt/k/bin/prog gives "/opt/k/bin/". When the link cannot
    // be read, or has no parent, the result is "./".
    const auto exe = std::filesystem::read_symlink(std::filesystem::path(procRoot_) / "self" / "exe", ec);
    if (ec || !exe.has_parent_path()) return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The port instructions need I/O permission, which the program does not have
// (and the older Windows family, which uses them, is never reported here).
std::uint8_t LinuxPortSystem::PortIn(std::uint16_t) { return 0; }

// Writes go nowhere, just as reads give 0.
void LinuxPortSystem::PortOut(std::uint16_t, std::uint8_t) {}

void LinuxPortSystem::RetryPortClaim() {
    // Only failed ports change: the published port is a claimed one, so the
    // unlocked path is not touched.
    std::lock_guard lock(mutex_);
    for (Port& p : ports_) {
        if (p.state == ClaimState::Failed) {
            // Only Failed ports are reset, so the next record for such a port tries the claim
            // again.
            p.state = ClaimState::Unclaimed;
            p.claimError = 0;
        }
    }
}

void LinuxPortSystem::Sleep(std::uint32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// The steady clock never goes backwards, so differences of this value measure time limits.
std::uint64_t LinuxPortSystem::TickMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The opened ports in ascending number, one per base; the list is empty before the first
// successful CreateFileA.
std::vector<LinuxPortSystem::FoundPort> LinuxPortSystem::FoundPorts() const {
    std::lock_guard lock(mutex_);
    std::vector<FoundPort> out;
    for (const Port& p : ports_) out.push_back({p.number, p.base});
    return out;
}

std::unique_ptr<PortSystem> CreatePlatformPortSystem() { return std::make_unique<LinuxPortSystem>(); }

}  // namespace kemrup
