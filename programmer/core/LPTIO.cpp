/*
 * Drives one parallel port through a PortSystem. The constructor reads the platform id and opens
 * the driver's device. On the NT family, when that open fails, it loads the service library,
 * registers the driver service or reuses its registration, starts it through member-function
 * pointers into PortSystem, then opens the device again. Every register access becomes a
 * TPortIORec record: ReadPort and WritePort build one from the register number and the port
 * select. TransferPorts sends the records through DeviceIoControl when a device handle is open, or
 * otherwise turns each record into a port instruction. The destructor undoes the service steps
 * only when this object started the service.
 */
#include "programmer/core/LPTIO.h"

namespace kemrup {

// Worked example: selector 2 gives 0x378, and selectors 0, 3 or 15 all give 0x278.
std::uint16_t PortBaseOfSelector(std::uint8_t Selector) {
    switch (Selector) {
        case 1:
            return 0x3BC;
        case 2:
            return 0x378;
        default:
            return 0x278;
    }
}

TLPTPort::TLPTPort(PortSystem& System) : system_(System) {
    FHandle = WIN_INVALID_HANDLE_VALUE;
    FDriverStarted = false;
    FAdvApi = 0;

    // The platform id decides everything below: only the NT family needs the device, and only it
    // registers the service.
    FIsNT = system_.GetVersionPlatformId() == WIN_VER_PLATFORM_WIN32_NT;

    FHandle = OpenDevice();
    // The older family needs no handle, because TransferPorts then falls back to port
    // instructions.
    if (FHandle != WIN_INVALID_HANDLE_VALUE || !FIsNT) return;

    // NT family without the device: register (or reuse) the driver service,
    // start it and try the device again.
    FAdvApi = system_.LoadLibraryA(LPT_SERVICE_LIBRARY);
    if (FAdvApi != 0) {
        // Each service call goes through a pointer to a PortSystem member, invoked on system_.
        FOpenSCManager = &PortSystem::OpenSCManagerA;
        FCloseServiceHandle = &PortSystem::CloseServiceHandle;
        FCreateService = &PortSystem::CreateServiceA;
        FStartService = &PortSystem::StartServiceA;
        FOpenService = &PortSystem::OpenServiceA;
        FDeleteService = &PortSystem::DeleteService;

        const ScHandle manager = (system_.*FOpenSCManager)(nullptr, nullptr, WIN_SC_MANAGER_ALL_ACCESS);
        if (manager != 0) {
            FDriverPath = system_.ProgramFolder() + LPT_DRIVER_FILE_NAME;
            ScHandle service =
                (system_.*FCreateService)(manager, LPT_SERVICE_NAME, LPT_SERVICE_DISPLAY_NAME, WIN_SERVICE_ALL_ACCESS,
                                          WIN_SERVICE_KERNEL_DRIVER, WIN_SERVICE_DEMAND_START, WIN_SERVICE_ERROR_NORMAL,
                                          FDriverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            // CreateService gives 0 when it fails, for example when the service exists already;
            // OpenService then takes the existing registration.
            if (service == 0) {
                // Registered earlier: use that registration as it stands.
                service = (system_.*FOpenService)(manager, LPT_SERVICE_NAME, WIN_SERVICE_ALL_ACCESS);
            }
            if (service != 0) {
                // A failed start and a service already running are alike: the
                // second open of the device tells.
                FServiceArgs = nullptr;
                (system_.*FStartService)(service, 0, &FServiceArgs);
                // Set whenever a service handle was obtained, whatever StartService returned, so
                // the destructor also deletes a registration that was reused rather than created
                // here.
                FDriverStarted = true;
                (system_.*FCloseServiceHandle)(service);
            }
            (system_.*FCloseServiceHandle)(manager);
        }
    }

    // A second failure leaves FHandle invalid, and IsOpen then reports false on the NT family.
    FHandle = OpenDevice();
}

TLPTPort::~TLPTPort() {
    if (FHandle != WIN_INVALID_HANDLE_VALUE) system_.CloseHandle(FHandle);
    // Only an object that started the service gives the library back; one
    // whose service steps failed earlier leaves it loaded.
    if (FDriverStarted && FIsNT && FAdvApi != 0) {
        const ScHandle manager = (system_.*FOpenSCManager)(nullptr, nullptr, WIN_SC_MANAGER_ALL_ACCESS);
        if (manager != 0) {
            const ScHandle service = (system_.*FOpenService)(manager, LPT_SERVICE_NAME, WIN_SERVICE_ALL_ACCESS);
            if (service != 0) {
                (system_.*FDeleteService)(service);
                (system_.*FCloseServiceHandle)(service);
            }
            (system_.*FCloseServiceHandle)(manager);
        }
        system_.FreeLibrary(FAdvApi);
    }
}

// The last-error code is cleared first, so a code read afterwards comes from this open alone.
THandle TLPTPort::OpenDevice() {
    system_.SetLastError(0);
    return system_.CreateFileA(LPT_DEVICE_PATH, WIN_GENERIC_READ_WRITE, WIN_FILE_SHARE_READ_WRITE, WIN_OPEN_EXISTING,
                               WIN_FILE_ATTRIBUTE_NORMAL);
}

// Off the NT family this is always true, even though FHandle stays invalid there.
bool TLPTPort::IsOpen() const { return !(FIsNT && FHandle == WIN_INVALID_HANDLE_VALUE); }

void TLPTPort::SetPortSelect(std::uint8_t Value) { FPortSelect = Value; }

bool TLPTPort::TransferPorts(std::uint32_t Code, TPortIORec* Buf, std::uint32_t Count) {
    if (!IsOpen()) return false;
    // Nothing to transfer, or more records than one call can carry: touch nothing.
    if (Count == 0 || Buf == nullptr || Count > UINT32_MAX / sizeof(TPortIORec)) return false;

    if (FHandle != WIN_INVALID_HANDLE_VALUE) {
        std::uint32_t returned = 0;
        const std::uint32_t size = Count * static_cast<std::uint32_t>(sizeof(TPortIORec));
        system_.SetLastError(0);
        // Buf serves as both the input and the output buffer, so read results land in place.
        // Success is judged only by the last-error code, not by the call's return value.
        system_.DeviceIoControl(FHandle, Code, Buf, size, Buf, size, &returned);
        return system_.GetLastError() == 0;
    }

    // Older family without the device: the port instructions.
    for (std::uint32_t i = 0; i < Count; ++i) {
        // Worked example: Addr 0x22 gives selector 2, so base 0x378 plus register 2 is port 0x37A.
        // Bit 3 is dropped by the & 7.
        const auto port = static_cast<std::uint16_t>(PortBaseOfSelector(static_cast<std::uint8_t>(Buf[i].Addr >> 4)) +
                                                     (Buf[i].Addr & 7));
        // Any code other than IOCTL_READ_PORTS is treated as a write on this path.
        if (Code == IOCTL_READ_PORTS) {
            Buf[i].Data = PortIn(port);
        } else {
            PortOut(port, Buf[i].Data);
        }
    }
    // The port-instruction path cannot fail, so it always reports success.
    return true;
}

bool TLPTPort::ReadPorts(TPortIORec* Buf, std::uint32_t Count) { return TransferPorts(IOCTL_READ_PORTS, Buf, Count); }

bool TLPTPort::WritePorts(TPortIORec* Buf, std::uint32_t Count) { return TransferPorts(IOCTL_WRITE_PORTS, Buf, Count); }

std::uint8_t TLPTPort::ReadPort(std::uint8_t Reg) {
    // The select value is ORed into the register number to form Addr. Data stays 0 when nothing
    // was read.
    TPortIORec rec{static_cast<std::uint8_t>(Reg | FPortSelect), 0};
    ReadPorts(&rec, 1);
    return rec.Data;
}

bool TLPTPort::WritePort(std::uint8_t Reg, std::uint8_t Value) {
    TPortIORec rec{static_cast<std::uint8_t>(Reg | FPortSelect), Value};
    return WritePorts(&rec, 1);
}

std::uint8_t TLPTPort::PortIn(std::uint16_t Port) { return system_.PortIn(Port); }

void TLPTPort::PortOut(std::uint16_t Port, std::uint8_t Value) { system_.PortOut(Port, Value); }

bool TLPTPort::WriteData(std::uint8_t Value) { return WritePort(0, Value); }

bool TLPTPort::WriteControl(std::uint8_t Value) {
    // Worked example: pin levels 0x04 are written as 0x04 ^ 0x0B = 0x0F.
    return WritePort(2, static_cast<std::uint8_t>(Value ^ LPT_CONTROL_MASK));
}

std::uint8_t TLPTPort::ReadStatus() {
    std::uint8_t value = 0;
    ReadStatusChecked(value);
    return value;
}

bool TLPTPort::ReadStatusChecked(std::uint8_t& Value) {
    TPortIORec rec{static_cast<std::uint8_t>(1 | FPortSelect), 0};
    const bool ok = ReadPorts(&rec, 1);
    // Worked example: a raw 0x7F reads as 0xFF. A failed read that leaves Data at 0 yields 0x80.
    Value = static_cast<std::uint8_t>(rec.Data ^ LPT_STATUS_MASK);
    return ok;
}

}  // namespace kemrup
