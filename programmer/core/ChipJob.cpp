#include "programmer/core/ChipJob.h"

#include <algorithm>

#include "programmer/core/TxRxSPI.h"

namespace kemrup {

PageAddress PageAddressBytes(int page) {
    const auto p = static_cast<unsigned>(page);
    return {{static_cast<std::uint8_t>(p >> 6), static_cast<std::uint8_t>((p << 2) & 0xFF), 0x00}};
}

// ---------------------------------------------------------------------------
// The chip commands.

namespace {

// Raises CS, ending a command; returns the clock reading taken just before.
std::uint64_t EndCommand(PortSystem& system) {
    const std::uint64_t t = system.TickMs();
    SetCS(true);
    return t;
}

enum class Ready {
    Yes,        // the ready line is high
    NeverBusy,  // it was high at once after a command that must make the chip busy
    TimedOut,   // it stayed low for the whole time limit
};

// Polls the ready line until it is high or the time limit has passed,
// counted from commandEndMs, the clock just before CS rose at the end of the
// command. With expectBusy, a line that never read busy means that no chip
// answered (the ready line is pulled up on the cable and reads high without
// a chip), unless the clock moved on before the first poll: a worker that
// lost the processor right after the command may find the operation already
// done, and the next command will tell.
Ready WaitReady(PortSystem& system, bool expectBusy, std::uint64_t commandEndMs) {
    bool sawBusy = false;
    for (;;) {
        const bool ready = GetRDY();
        const std::uint64_t now = system.TickMs();
        if (ready) {
            if (!expectBusy || sawBusy || now != commandEndMs) return Ready::Yes;
            return Ready::NeverBusy;
        }
        sawBusy = true;
        if (now - commandEndMs >= READY_TIMEOUT_MS) return Ready::TimedOut;
    }
}

// The caller has set CS low. Raises CS at the end and returns the clock
// reading taken just before.
std::uint64_t SendPageCommand(std::uint8_t opcode, int page, PortSystem& system) {
    const PageAddress a = PageAddressBytes(page);
    TxByte(opcode);
    TxByte(a.b[0]);
    TxByte(a.b[1]);
    TxByte(a.b[2]);
    return EndCommand(system);
}

JobOutcome ReadPage(int page, std::uint8_t* buf, JobFile& file, PortSystem& system) {
    SetCS(false);
    std::uint64_t end = SendPageCommand(CMD_PAGE_TO_BUFFER1, page, system);
    if (WaitReady(system, true, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    TxByte(CMD_BUFFER1_READ);
    for (int i = 0; i < 4; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) buf[i] = RxByte();
    const bool written = file.Write(buf, PAGE_SIZE);
    end = EndCommand(system);
    if (!written) return JobOutcome::FileWriteError;
    if (WaitReady(system, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;
    return JobOutcome::Complete;
}

JobOutcome WritePage(int page, std::uint8_t* buf, JobFile& file, PortSystem& system) {
    const long n = file.Read(buf, PAGE_SIZE);
    if (n < 0) return JobOutcome::FileReadError;
    const auto count = static_cast<std::size_t>(n);
    const bool blank = std::all_of(buf, buf + count, [](std::uint8_t b) { return b == 0xFF; });

    if (blank) {
        SetCS(false);
        const std::uint64_t end = SendPageCommand(CMD_PAGE_ERASE, page, system);
        return WaitReady(system, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
    }

    std::fill(buf + count, buf + PAGE_SIZE, std::uint8_t{0xFF});
    SetCS(false);
    TxByte(CMD_BUFFER1_WRITE);
    for (int i = 0; i < 3; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) TxByte(buf[i]);
    std::uint64_t end = EndCommand(system);
    if (WaitReady(system, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    end = SendPageCommand(CMD_BUFFER1_TO_PAGE, page, system);
    return WaitReady(system, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
}

}  // namespace

JobEnd RunChipJob(std::uint8_t workMode, JobFile& file, std::atomic<bool>& stopFlag, PortSystem& system,
                  const JobReports& reports) {
    JobEnd end;
    end.workMode = workMode;

    if (reports.progress) reports.progress(0);
    PowerOn();
    system.Sleep(POWER_UP_DELAY_MS);
    if (reports.maximum) reports.maximum(PAGE_COUNT - 1);

    std::uint8_t buf[PAGE_SIZE];
    for (int p = 0; p < PAGE_COUNT; ++p) {
        if ((reports.terminated && reports.terminated()) || stopFlag.load()) {
            end.outcome = JobOutcome::Stopped;
            break;
        }
        if (reports.page) reports.page(p);
        const JobOutcome r =
            workMode == WORK_MODE_READ ? ReadPage(p, buf, file, system) : WritePage(p, buf, file, system);
        if (r != JobOutcome::Complete) {
            end.outcome = r;
            break;
        }
        end.pagesDone = p + 1;
    }

    // The end steps, whatever ended the job.
    const bool closed = file.Close();
    if (!closed && workMode == WORK_MODE_READ &&
        (end.outcome == JobOutcome::Complete || end.outcome == JobOutcome::Stopped)) {
        end.outcome = JobOutcome::FileWriteError;
    }
    PowerOff();
    if (reports.end) reports.end(end);
    stopFlag.store(false);
    return end;
}

}  // namespace kemrup
