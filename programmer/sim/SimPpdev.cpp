/*
 * Serves the Linux backend's ppdev calls from a PortHardware, holding one fake descriptor plus
 * open and claim flags. Register requests map to register 0 (data), 1 (status) and 2 (control).
 * The constructor builds a private /proc tree listing parport0, and the destructor deletes it.
 * Callers must Open, then PPCLAIM, before any register ioctl; Close also drops the claim.
 */
#include "programmer/sim/SimPpdev.h"

#ifdef __linux__

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kemrup::sim {
namespace {

// The only descriptor Open hands out; any other value gets EBADF.
constexpr int kFd = 3;
constexpr std::uint8_t kControlAfterClaim = 0x0C;

}  // namespace

SimPpdev::SimPpdev(PortHardware& Port) : port_(Port) {
    namespace fs = std::filesystem;
    std::string name = (fs::temp_directory_path() / "kemrup-ppdev-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a mutable, NUL-terminated copy.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("SimPpdev: no temporary folder");
    folder_ = buf.data();
    procRoot_ = folder_ + "/proc";
    devRoot_ = folder_ + "/dev";
    const fs::path dir = fs::path(procRoot_) / "sys" / "dev" / "parport" / "parport0";
    fs::create_directories(dir);
    // 888 is 0x378, the port base the header names.
    std::ofstream(dir / "base-addr") << "888\t1912\n";
}

SimPpdev::~SimPpdev() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
}

int SimPpdev::Open(const std::string& Path, int Flags) {
    if (Path != devRoot_ + "/parport0") return -ENOENT;
    if ((Flags & O_ACCMODE) != O_RDWR) return -EACCES;
    // Only one open at a time.
    if (open_) return -EBUSY;
    open_ = true;
    return kFd;
}

int SimPpdev::Close(int Fd) {
    if (Fd != kFd || !open_) return -EBADF;
    open_ = false;
    // Closing also drops the claim, so the next open must claim again.
    claimed_ = false;
    return 0;
}

int SimPpdev::Ioctl(int Fd, unsigned long Request, void* Arg) {
    if (Fd != kFd || !open_) return -EBADF;
    auto* byte = static_cast<unsigned char*>(Arg);
    switch (Request) {
        case PPEXCL:
            // Only reports whether another driver holds the port; it changes no state.
            return heldByOther_ ? -EBUSY : 0;
        case PPCLAIM:
            if (heldByOther_) return -EBUSY;
            claimed_ = true;
            port_.WriteRegister(2, kControlAfterClaim);
            return 0;
        case PPRELEASE:
            claimed_ = false;
            return 0;
        default:
            break;
    }
    // On an unclaimed port, even an unknown request gets EINVAL rather than ENOTTY.
    if (!claimed_) return -EINVAL;
    ++registerCalls_;
    switch (Request) {
        case PPRDATA:
            *byte = port_.ReadRegister(0);
            return 0;
        case PPRSTATUS:
            *byte = port_.ReadRegister(1);
            return 0;
        case PPRCONTROL:
            *byte = port_.ReadRegister(2);
            return 0;
        case PPWDATA:
            port_.WriteRegister(0, *byte);
            return 0;
        case PPWCONTROL:
            port_.WriteRegister(2, *byte);
            return 0;
        default:
            // Undoes the count above, so RegisterCalls counts only the requests actually served.
            --registerCalls_;
            return -ENOTTY;
    }
}

std::unique_ptr<LinuxPortSystem> MakeLinuxPortSystem(const std::shared_ptr<SimPpdev>& Ppdev) {
    return std::make_unique<LinuxPortSystem>(Ppdev, Ppdev->ProcRoot(), Ppdev->DevRoot());
}

}  // namespace kemrup::sim

#endif  // __linux__
