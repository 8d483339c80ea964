// A full-chip write job through the programmer's window: TMain on the offscreen platform, shown,
// its Write button clicked with a full image named in FileIn, over the simulated platform, cable
// and chip (SimRig). Measured: the CPU time of the window's (main) thread from the click to the end
// of the job, the whole process's beside it, the gauge's repaints and the worker's reports that the
// window handled.
//
// Two paces of the worker, in interleaved rounds:
//   - paced: the cable pauses 1 ms once a page, so the window
//     handles every page report on its own and can repaint between two of them, as with a real
//     cable (about 30 pages a second), only faster;
//   - flat out: no pause; the reports pile up and the gauge's repaints run together. The goal (the
//     window thread's CPU at most 0.1 s for the job) is judged on this one's median.

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "programmer/app/AppServices.h"
#include "programmer/app/MainForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/sim/SimRig.h"
#include "tests/support/EventCounter.h"

using namespace kemrup;
using test_support::EventCounter;

namespace {

constexpr int kRounds = 5;

double CpuSeconds(clockid_t Clock) {
    timespec t{};
    clock_gettime(Clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Between the simulated port and the cable: waits Pause of wall time on the worker's thread at
// every second selection of the chip (CS, data bit 0, going low), which in a write job of a full
// image is once a page (the buffer write, then the program command).
class Pacer : public sim::PortHardware {
  public:
    explicit Pacer(sim::PortHardware& Inner) : inner_(Inner) {}
    void SetPause(std::chrono::microseconds Pause) { pause_ = Pause; }
    std::uint8_t ReadRegister(int Reg) override { return inner_.ReadRegister(Reg); }
    void WriteRegister(int Reg, std::uint8_t Value) override {
        inner_.WriteRegister(Reg, Value);
        if (Reg != 0) return;
        const bool selected = (last_ & 1) != 0 && (Value & 1) == 0;
        last_ = Value;
        if (selected && (++selections_ % 2) == 0 && pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }

  private:
    sim::PortHardware& inner_;
    std::chrono::microseconds pause_{0};
    std::uint8_t last_ = 0;
    std::uint64_t selections_ = 0;
};

// Records the boxes instead of showing them.
class BoxLog : public MessageBoxes {
  public:
    void Show(QWidget*, const QString& Text, const QString&, MsgIcon) override { texts.push_back(Text); }
    std::vector<QString> texts;
};

struct TRound {
    double mainCpuS = 0;
    double processCpuS = 0;
    double wallS = 0;
    long gaugePaints = 0;
    long reports = 0;
    bool ok = false;
};

// A full image with data on every page: every page is loaded and programmed.
QByteArray TestImage() {
    QByteArray image(IMAGE_SIZE, '\0');
    std::uint32_t state = 4711;
    for (char& b : image) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return image;
}

void PrintRow(const char* Name, const std::vector<double>& Paced, const std::vector<double>& Flat, const char* Format) {
    const bench::TTimes p = bench::Summarize(Paced);
    const bench::TTimes f = bench::Summarize(Flat);
    std::printf("  %-44s", Name);
    std::printf(Format, p.median, p.best, p.worst);
    std::printf(Format, f.median, f.best, f.worst);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (std::getenv("BENCH_ACCESSIBLE") != nullptr) QAccessible::setActive(true);
    bench::PrintMachine();
    std::printf("platform: %s; accessibility %s\n", qPrintable(QGuiApplication::platformName()),
                QAccessible::isActive() ? "active" : "not active (BENCH_ACCESSIBLE=1 turns it on)");

    bench::TTempDir dir;
    const QString in = QString::fromStdString(dir.File("image.bin"));
    const QByteArray image = TestImage();
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size()) {
            std::printf("cannot write %s\n", qPrintable(in));
            return 1;
        }
    }

    // Short busy times: the ready line still reads busy once after each command that makes the
    // chip busy, and the job spends its time on the cable, not in polls.
    sim::SimRig rig(sim::ChipTiming{2, 2, 2, 0});
    Pacer pacer(rig.cable);
    rig.system.AttachPort(&pacer);
    BoxLog boxes;
    TMainServices services;
    services.boxes = &boxes;
    TMain main(rig.system, rig.Port(), services);
    main.show();
    while (main.windowHandle() == nullptr || !main.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    auto* gauge = main.findChild<TGauge*>(QStringLiteral("PB"));
    auto* fileIn = main.findChild<QLineEdit*>(QStringLiteral("FileIn"));
    auto* write = main.findChild<QPushButton*>(QStringLiteral("BTN_Write"));
    if (gauge == nullptr || fileIn == nullptr || write == nullptr) {
        std::printf("the window's controls are missing\n");
        return 1;
    }
    fileIn->setText(in);
    EventCounter paints(QEvent::Paint);
    gauge->installEventFilter(&paints);
    EventCounter reports(QEvent::MetaCall);
    main.installEventFilter(&reports);

    auto runJob = [&](std::chrono::microseconds Pause) {
        pacer.SetPause(Pause);
        boxes.texts.clear();
        paints.count = 0;
        reports.count = 0;
        TRound r;
        const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double proc0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = bench::NowSeconds();
        write->click();
        // The window's own message loop, as Application.Run keeps it: it sleeps while nothing is
        // waiting.
        while (main.JobRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        r.mainCpuS = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        r.processCpuS = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0;
        r.wallS = bench::NowSeconds() - wall0;
        r.gaugePaints = paints.count;
        r.reports = reports.count;
        r.ok = boxes.texts.size() == 1 &&
               boxes.texts[0] == QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!") &&
               std::equal(image.begin(), image.end(), rig.chip.Memory().begin(),
                          [](char A, std::uint8_t B) { return static_cast<std::uint8_t>(A) == B; });
        return r;
    };

    std::vector<double> mainCpu[2], processCpu[2], wall[2], gaugePaints[2], handled[2];
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        for (int paced = 0; paced < 2; ++paced) {
            const TRound r = runJob(std::chrono::microseconds(paced == 0 ? 1000 : 0));
            ok = ok && r.ok;
            mainCpu[paced].push_back(r.mainCpuS);
            processCpu[paced].push_back(r.processCpuS);
            wall[paced].push_back(r.wallS);
            gaugePaints[paced].push_back(static_cast<double>(r.gaugePaints));
            handled[paced].push_back(static_cast<double>(r.reports));
        }
    }

    std::printf(
        "\nFull-chip write job through the window, %d interleaved rounds of each pace;\n"
        "median (lowest-highest)\n",
        kRounds);
    std::printf("  %-44s%28s%28s\n", "", "paced (1 ms per page)", "flat out");
    PrintRow("window (main) thread CPU, s", mainCpu[0], mainCpu[1], "%10.3f (%6.3f-%6.3f)");
    PrintRow("whole process CPU, s", processCpu[0], processCpu[1], "%10.3f (%6.3f-%6.3f)");
    PrintRow("wall time of the job, s", wall[0], wall[1], "%10.3f (%6.3f-%6.3f)");
    PrintRow("gauge repaints", gaugePaints[0], gaugePaints[1], "%10.0f (%6.0f-%6.0f)");
    PrintRow("worker reports handled by the window", handled[0], handled[1], "%10.0f (%6.0f-%6.0f)");
    const double flat = bench::Summarize(mainCpu[1]).median;
    std::printf("  goal: window thread CPU at most 0.1 s, flat out, on the median: %s\n",
                flat <= 0.1 ? "met" : "MISSED");
    if (!ok) std::printf("\nA JOB DID NOT END WITH THE SUCCESS BOX OR LEFT WRONG DATA: the figures are not valid.\n");
    return ok ? 0 : 1;
}
