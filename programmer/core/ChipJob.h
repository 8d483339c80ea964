#pragma once
// The chip read and write jobs: the page-by-page loop and the AT45DB161B
// command sequences, run on the cable through the line routines of TxRxSPI.
// No threads and no windows here: the caller runs the job on its worker and
// passes the reports on to its own main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "programmer/core/JobFile.h"
#include "programmer/core/PortSystem.h"

namespace kemrup {

// AT45DB161B commands.
inline constexpr std::uint8_t CMD_PAGE_TO_BUFFER1 = 0x53;
inline constexpr std::uint8_t CMD_BUFFER1_READ = 0x54;
inline constexpr std::uint8_t CMD_BUFFER1_WRITE = 0x84;
inline constexpr std::uint8_t CMD_BUFFER1_TO_PAGE = 0x83;
inline constexpr std::uint8_t CMD_PAGE_ERASE = 0x81;

// WorkMode values.
inline constexpr std::uint8_t WORK_MODE_READ = 1;   // the chip into the file
inline constexpr std::uint8_t WORK_MODE_WRITE = 2;  // the file into the chip

// Milliseconds after power-on before the first command.
inline constexpr std::uint32_t POWER_UP_DELAY_MS = 500;
// Longest wait for the ready line, on the PortSystem clock. The chip's longest
// operation (page program with built-in erase) takes at most about 20 ms.
inline constexpr std::uint64_t READY_TIMEOUT_MS = 1000;

// The three address bytes of page p, in the order sent.
struct PageAddress {
    std::uint8_t b[3];
};
PageAddress PageAddressBytes(int Page);

// How a job ended.
enum class JobOutcome {
    Complete,        // the loop ran through page 4095
    Stopped,         // StopFlag or the terminate request before a page
    ChipNotReady,    // no chip answering, or one that never got ready
    FileWriteError,  // the read job's file could not take a page
    FileReadError,   // the write job's file could not be read
};

struct JobEnd {
    std::uint8_t workMode = WORK_MODE_READ;
    int pagesDone = 0;  // 4096 when the loop ran through
    JobOutcome outcome = JobOutcome::Complete;
};

// The reports a job sends, in this order: progress 0, maximum 4095, then one
// page report before each page, and the end report last.
struct JobReports {
    std::function<void(int)> progress;
    std::function<void(int)> maximum;
    std::function<void(int)> page;
    // Returns once the report has been handled; StopFlag is cleared after it.
    std::function<void(const JobEnd&)> end;
    // The thread has been asked to terminate; tested before each page.
    std::function<bool()> terminated;
};

// The whole job (the worker's Execute). Runs the chip from power-on to
// power-off on the cable behind kemrup::LPT, closes the file at the end,
// reports the end and then clears stopFlag. Returns the end report.
JobEnd RunChipJob(std::uint8_t WorkMode, JobFile& File, std::atomic<bool>& StopFlag, PortSystem& System,
                  const JobReports& Reports);

}  // namespace kemrup
