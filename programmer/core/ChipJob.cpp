#include "programmer/core/ChipJob.h"

#include <algorithm>

#include "programmer/core/TxRxSPI.h"

namespace kemrup {

PageAddress PageAddressBytes(int Page) {
    const auto p = static_cast<unsigned>(Page);
    return {{static_cast<std::uint8_t>(p >> 6), static_cast<std::uint8_t>((p << 2) & 0xFF), 0x00}};
}

// ---------------------------------------------------------------------------
// The chip commands.

namespace {

// Raises CS, ending a command; returns the clock reading taken just before.
std::uint64_t EndCommand(PortSystem& System) {
    const std::uint64_t t = System.TickMs();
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
Ready WaitReady(PortSystem& System, bool ExpectBusy, std::uint64_t CommandEndMs) {
    bool sawBusy = false;
    for (;;) {
        const bool ready = GetRDY();
        const std::uint64_t now = System.TickMs();
        if (ready) {
            if (!ExpectBusy || sawBusy || now != CommandEndMs) return Ready::Yes;
            return Ready::NeverBusy;
        }
        sawBusy = true;
        if (now - CommandEndMs >= READY_TIMEOUT_MS) return Ready::TimedOut;
    }
}

// The caller has set CS low. Raises CS at the end and returns the clock
// reading taken just before.
std::uint64_t SendPageCommand(std::uint8_t Opcode, int Page, PortSystem& System) {
    const PageAddress a = PageAddressBytes(Page);
    TxByte(Opcode);
    TxByte(a.b[0]);
    TxByte(a.b[1]);
    TxByte(a.b[2]);
    return EndCommand(System);
}

JobOutcome ReadPage(int Page, std::uint8_t* Buf, JobFile& File, PortSystem& System) {
    SetCS(false);
    std::uint64_t end = SendPageCommand(CMD_PAGE_TO_BUFFER1, Page, System);
    if (WaitReady(System, true, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    TxByte(CMD_BUFFER1_READ);
    for (int i = 0; i < 4; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) Buf[i] = RxByte();
    const bool written = File.Write(Buf, PAGE_SIZE);
    end = EndCommand(System);
    if (!written) return JobOutcome::FileWriteError;
    if (WaitReady(System, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;
    return JobOutcome::Complete;
}

JobOutcome WritePage(int Page, std::uint8_t* Buf, JobFile& File, PortSystem& System) {
    const long n = File.Read(Buf, PAGE_SIZE);
    if (n < 0) return JobOutcome::FileReadError;
    const auto count = static_cast<std::size_t>(n);
    const bool blank = std::all_of(Buf, Buf + count, [](std::uint8_t B) { return B == 0xFF; });

    if (blank) {
        SetCS(false);
        const std::uint64_t end = SendPageCommand(CMD_PAGE_ERASE, Page, System);
        return WaitReady(System, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
    }

    std::fill(Buf + count, Buf + PAGE_SIZE, std::uint8_t{0xFF});
    SetCS(false);
    TxByte(CMD_BUFFER1_WRITE);
    for (int i = 0; i < 3; ++i) TxByte(0x00);
    for (std::size_t i = 0; i < PAGE_SIZE; ++i) TxByte(Buf[i]);
    std::uint64_t end = EndCommand(System);
    if (WaitReady(System, false, end) != Ready::Yes) return JobOutcome::ChipNotReady;

    SetCS(false);
    end = SendPageCommand(CMD_BUFFER1_TO_PAGE, Page, System);
    return WaitReady(System, true, end) == Ready::Yes ? JobOutcome::Complete : JobOutcome::ChipNotReady;
}

}  // namespace

JobEnd RunChipJob(std::uint8_t WorkMode, JobFile& File, std::atomic<bool>& StopFlag, PortSystem& System,
                  const JobReports& Reports) {
    JobEnd end;
    end.workMode = WorkMode;

    if (Reports.progress) Reports.progress(0);
    PowerOn();
    System.Sleep(POWER_UP_DELAY_MS);
    if (Reports.maximum) Reports.maximum(PAGE_COUNT - 1);

    std::uint8_t buf[PAGE_SIZE];
    for (int p = 0; p < PAGE_COUNT; ++p) {
        if ((Reports.terminated && Reports.terminated()) || StopFlag.load()) {
            end.outcome = JobOutcome::Stopped;
            break;
        }
        if (Reports.page) Reports.page(p);
        const JobOutcome r =
            WorkMode == WORK_MODE_READ ? ReadPage(p, buf, File, System) : WritePage(p, buf, File, System);
        if (r != JobOutcome::Complete) {
            end.outcome = r;
            break;
        }
        end.pagesDone = p + 1;
    }

    // The end steps, whatever ended the job.
    const bool closed = File.Close();
    if (!closed && WorkMode == WORK_MODE_READ &&
        (end.outcome == JobOutcome::Complete || end.outcome == JobOutcome::Stopped)) {
        end.outcome = JobOutcome::FileWriteError;
    }
    PowerOff();
    if (Reports.end) Reports.end(end);
    StopFlag.store(false);
    return end;
}

}  // namespace kemrup
