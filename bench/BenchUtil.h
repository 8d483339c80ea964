#pragma once
// Small helpers of the benchmarks: wall clock, repeated runs, the machine's description, peak
// memory, a temporary folder.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double NowSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Best, median and worst of a few runs (in seconds, or of any other figure: best is the lowest).
struct TTimes {
    double best = 0;
    double median = 0;
    double worst = 0;
    int runs = 0;
};

inline TTimes Summarize(std::vector<double> Seconds) {
    std::sort(Seconds.begin(), Seconds.end());
    TTimes t;
    t.runs = static_cast<int>(Seconds.size());
    if (!Seconds.empty()) {
        t.best = Seconds.front();
        t.median = Seconds[Seconds.size() / 2];
        t.worst = Seconds.back();
    }
    return t;
}

// Runs Setup (untimed) and then Body (timed) Runs times.
inline TTimes TimeRuns(int Runs, const std::function<void()>& Setup, const std::function<void()>& Body) {
    std::vector<double> s;
    for (int i = 0; i < Runs; ++i) {
        if (Setup) Setup();
        const double t0 = NowSeconds();
        Body();
        s.push_back(NowSeconds() - t0);
    }
    return Summarize(s);
}

inline std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// "8 cores (nproc), <model>".
inline void PrintMachine() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("machine: %ld cores (nproc), %s\n", n, CpuModel().c_str());
#ifdef NDEBUG
    std::printf("build: optimised\n");
#else
    std::printf("build: NOT optimised (configure with -DCMAKE_BUILD_TYPE=Release for figures)\n");
#endif
}

// A kB figure from /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long StatusKb(const char* Key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(Key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later). False when the kernel
// does not allow it; the peak then is the process's peak so far.
inline bool ResetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    if (!out) return false;
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

inline long MaxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A folder of its own under the system's temporary folder, removed with the object unless the
// environment sets BENCH_KEEP (its path is then printed, to look at the files afterwards).
class TTempDir {
  public:
    TTempDir() {
        std::string base = (std::filesystem::temp_directory_path() / "vorlak-bench.XXXXXX").string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = name.data();
    }
    ~TTempDir() {
        if (std::getenv("BENCH_KEEP") != nullptr) {
            std::printf("files kept in %s\n", path_.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string File(const std::string& Name) const { return path_ + "/" + Name; }

  private:
    std::string path_;
};

inline bool WriteWholeFile(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return static_cast<bool>(out);
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench
