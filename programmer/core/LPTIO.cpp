#include "programmer/core/LPTIO.h"

namespace kemrup {

std::uint16_t PortBaseOfSelector(std::uint8_t selector) {
    switch (selector) {
        case 1:
            return 0x3BC;
        case 2:
            return 0x378;
        default:
            return 0x278;
    }
}

TLPTPort::TLPTPort(PortSystem& system) : FSystem(system) {
    FHandle = kInvalidHandleValue;
    FDriverStarted = false;
    FAdvApi = 0;

    FIsNT = FSystem.GetVersionPlatformId() == kVerPlatformWin32Nt;

    FHandle = OpenDevice();
    if (FHandle != kInvalidHandleValue || !FIsNT) return;

    // NT family without the device: register (or reuse) the driver service,
    // start it and try the device again.
    FAdvApi = FSystem.LoadLibraryA(kServiceLibrary);
    if (FAdvApi != 0) {
        FOpenSCManager = &PortSystem::OpenSCManagerA;
        FCloseServiceHandle = &PortSystem::CloseServiceHandle;
        FCreateService = &PortSystem::CreateServiceA;
        FStartService = &PortSystem::StartServiceA;
        FOpenService = &PortSystem::OpenServiceA;
        FDeleteService = &PortSystem::DeleteService;

        const ScHandle manager = (FSystem.*FOpenSCManager)(nullptr, nullptr, kScManagerAllAccess);
        if (manager != 0) {
            FDriverPath = FSystem.ProgramFolder() + kDriverFileName;
            ScHandle service =
                (FSystem.*FCreateService)(manager, kServiceName, kServiceDisplayName, kServiceAllAccess,
                                          kServiceKernelDriver, kServiceDemandStart, kServiceErrorNormal,
                                          FDriverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            if (service == 0) {
                // Registered earlier: use that registration as it stands.
                service = (FSystem.*FOpenService)(manager, kServiceName, kServiceAllAccess);
            }
            if (service != 0) {
                // A failed start and a service already running are alike: the
                // second open of the device tells.
                FServiceArgs = nullptr;
                (FSystem.*FStartService)(service, 0, &FServiceArgs);
                FDriverStarted = true;
                (FSystem.*FCloseServiceHandle)(service);
            }
            (FSystem.*FCloseServiceHandle)(manager);
        }
    }

    FHandle = OpenDevice();
}

TLPTPort::~TLPTPort() {
    if (FHandle != kInvalidHandleValue) FSystem.CloseHandle(FHandle);
    // Only an object that started the service gives the library back; one
    // whose service steps failed earlier leaves it loaded.
    if (FDriverStarted && FIsNT && FAdvApi != 0) {
        const ScHandle manager = (FSystem.*FOpenSCManager)(nullptr, nullptr, kScManagerAllAccess);
        if (manager != 0) {
            const ScHandle service = (FSystem.*FOpenService)(manager, kServiceName, kServiceAllAccess);
            if (service != 0) {
                (FSystem.*FDeleteService)(service);
                (FSystem.*FCloseServiceHandle)(service);
            }
            (FSystem.*FCloseServiceHandle)(manager);
        }
        FSystem.FreeLibrary(FAdvApi);
    }
}

THandle TLPTPort::OpenDevice() {
    FSystem.SetLastError(0);
    return FSystem.CreateFileA(kDevicePath, kGenericReadWrite, kFileShareReadWrite, kOpenExisting,
                               kFileAttributeNormal);
}

bool TLPTPort::IsOpen() const { return !(FIsNT && FHandle == kInvalidHandleValue); }

void TLPTPort::SetPortSelect(std::uint8_t Value) { FPortSelect = Value; }

bool TLPTPort::TransferPorts(std::uint32_t code, TPortIORec* Buf, std::uint32_t Count) {
    if (!IsOpen()) return false;
    // Nothing to transfer, or more records than one call can carry: touch nothing.
    if (Count == 0 || Buf == nullptr || Count > UINT32_MAX / sizeof(TPortIORec)) return false;

    if (FHandle != kInvalidHandleValue) {
        std::uint32_t returned = 0;
        const std::uint32_t size = Count * static_cast<std::uint32_t>(sizeof(TPortIORec));
        FSystem.SetLastError(0);
        FSystem.DeviceIoControl(FHandle, code, Buf, size, Buf, size, &returned);
        return FSystem.GetLastError() == 0;
    }

    // Older family without the device: the port instructions.
    for (std::uint32_t i = 0; i < Count; ++i) {
        const auto port = static_cast<std::uint16_t>(PortBaseOfSelector(static_cast<std::uint8_t>(Buf[i].Addr >> 4)) +
                                                     (Buf[i].Addr & 7));
        if (code == IOCTL_READ_PORTS) {
            Buf[i].Data = PortIn(port);
        } else {
            PortOut(port, Buf[i].Data);
        }
    }
    return true;
}

bool TLPTPort::ReadPorts(TPortIORec* Buf, std::uint32_t Count) { return TransferPorts(IOCTL_READ_PORTS, Buf, Count); }

bool TLPTPort::WritePorts(TPortIORec* Buf, std::uint32_t Count) { return TransferPorts(IOCTL_WRITE_PORTS, Buf, Count); }

std::uint8_t TLPTPort::ReadPort(std::uint8_t Reg) {
    TPortIORec rec{static_cast<std::uint8_t>(Reg | FPortSelect), 0};
    ReadPorts(&rec, 1);
    return rec.Data;
}

bool TLPTPort::WritePort(std::uint8_t Reg, std::uint8_t Value) {
    TPortIORec rec{static_cast<std::uint8_t>(Reg | FPortSelect), Value};
    return WritePorts(&rec, 1);
}

std::uint8_t TLPTPort::PortIn(std::uint16_t Port) { return FSystem.PortIn(Port); }

void TLPTPort::PortOut(std::uint16_t Port, std::uint8_t Value) { FSystem.PortOut(Port, Value); }

bool TLPTPort::WriteData(std::uint8_t Value) { return WritePort(0, Value); }

bool TLPTPort::WriteControl(std::uint8_t Value) {
    return WritePort(2, static_cast<std::uint8_t>(Value ^ kControlMask));
}

std::uint8_t TLPTPort::ReadStatus() { return static_cast<std::uint8_t>(ReadPort(1) ^ kStatusMask); }

}  // namespace kemrup
