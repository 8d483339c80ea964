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
    virtual int Open(const std::string& Path, int Flags);
    // close(2): 0, or -errno.
    virtual int Close(int Fd);
    // ioctl(2) with a pointer argument (nullptr for none): 0, or -errno.
    virtual int Ioctl(int Fd, unsigned long Request, void* Arg);
};

class LinuxPortSystem : public PortSystem {
  public:
    // The real kernel, /proc and /dev.
    LinuxPortSystem();
    // procRoot and devRoot stand for "/proc" and "/dev".
    LinuxPortSystem(std::shared_ptr<LinuxOsCalls> Os, std::string ProcRoot, std::string DevRoot);
    // Releases the claimed ports and closes the devices.
    ~LinuxPortSystem() override;

    LinuxPortSystem(const LinuxPortSystem&) = delete;
    LinuxPortSystem& operator=(const LinuxPortSystem&) = delete;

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
    void RetryPortClaim() override;
    void Sleep(std::uint32_t Ms) override;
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
    int ServeRecordLocked(THandle Handle, bool Read, std::uint8_t Addr, std::uint8_t& Data);
    int ClaimLocked(Port& Claimed);
    // Every call that the published port's path does not take, under the
    // lock. Kept out of line so that path stays short.
    [[gnu::noinline]] bool DeviceIoControlChecked(THandle Handle, std::uint32_t IoControlCode, void* InBuffer,
                                                  std::uint32_t InSize, void* OutBuffer, std::uint32_t OutSize,
                                                  std::uint32_t* BytesReturned);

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
