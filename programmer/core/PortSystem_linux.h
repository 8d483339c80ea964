#pragma once
// The platform on Linux: the kernel's parallel-port devices (ppdev) take the
// port-access driver's place. Linux counts as the NT family; the service
// library cannot be loaded, so no service step ever runs.
//
// Opening the driver's device finds the machine's /dev/parportN devices, each
// known by its base address (the first number in
// /proc/sys/dev/parport/parportN/base-addr), and succeeds when at least one
// opens for reading and writing. A port record goes to the port whose base
// its selector names (1 -> 0x3BC, 2 -> 0x378, anything else -> 0x278). That
// port is claimed exclusively at its first use and held until this object
// ends; a port never used is never claimed. A claim that failed (another
// driver, the printer driver lp for instance, holds the port) fails every
// access to that port until RetryPortClaim lets the next access try again.
// Right after the claim the control register is written with raw 0x0B (all
// four control pins at level 0; written a second time when the first write
// fails): the kernel's claim leaves a control value that would power the
// cable's chip.
//
// Once a claim has succeeded, the claiming handle, the record's selector and
// the port's descriptor are published in one atomic word: a call with a
// single record for that port through that handle goes straight to the
// kernel, without the lock, the containers or the searches. Every other call
// takes the checked path under the lock. The published port stays claimed and
// its descriptor open until this object ends (it is cleared before the
// release), so a call that read it never meets a closed descriptor.
//
// The last-error code carries the errno of the call that failed (ENODEV for a
// record naming a port that is not there).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "programmer/core/PortSystem.h"

namespace kemrup {

// The kernel calls the backend makes, replaceable by tests.
class LinuxOsCalls {
  public:
    virtual ~LinuxOsCalls() = default;
    // open(2): a descriptor, or -errno.
    virtual int Open(const std::string& path, int flags);
    // close(2): 0, or -errno.
    virtual int Close(int fd);
    // ioctl(2) with a pointer argument (nullptr for none): 0, or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* arg);
};

class LinuxPortSystem : public PortSystem {
  public:
    // The real kernel, /proc and /dev.
    LinuxPortSystem();
    // procRoot and devRoot stand for "/proc" and "/dev".
    LinuxPortSystem(std::shared_ptr<LinuxOsCalls> os, std::string procRoot, std::string devRoot);
    // Releases the claimed ports and closes the devices.
    ~LinuxPortSystem() override;

    LinuxPortSystem(const LinuxPortSystem&) = delete;
    LinuxPortSystem& operator=(const LinuxPortSystem&) = delete;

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
    void RetryPortClaim() override;
    void Sleep(std::uint32_t ms) override;
    std::uint64_t TickMs() override;

    // The ports whose devices are open: their number N and base address.
    struct FoundPort {
        int number;
        std::uint16_t base;
    };
    std::vector<FoundPort> FoundPorts() const;

  private:
    enum class ClaimState { Unclaimed, Claimed, Failed };
    struct Port {
        int number;
        std::uint16_t base;
        int fd;
        ClaimState state;
        int claimError;
    };

    // Scans /proc for the ports and opens their devices; 0 or an errno.
    int OpenPortsLocked();
    // 0 when the record was served, otherwise an errno. handle is the call's,
    // published with the port when this record claims it.
    int ServeRecordLocked(THandle handle, bool read, std::uint8_t addr, std::uint8_t& data);
    int ClaimLocked(Port& port);
    // Every call that the published port's path does not take, under the
    // lock. Kept out of line so that path stays short.
    [[gnu::noinline]] bool DeviceIoControlChecked(THandle handle, std::uint32_t ioControlCode, void* inBuffer,
                                                  std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                                                  std::uint32_t* bytesReturned);

    std::shared_ptr<LinuxOsCalls> os_;
    std::string procRoot_;
    std::string devRoot_;
    mutable std::mutex mutex_;
    std::vector<Port> ports_;
    std::set<THandle> handles_;
    THandle nextHandle_ = 1;
    // The claimed port of the unlocked path: handle in bits 0-31, selector in
    // bits 32-35, descriptor in bits 40-63; 0 while none.
    std::atomic<std::uint64_t> fastPort_{0};
};

}  // namespace kemrup
