// The chip jobs' file on disk: the read job's output, the write job's input
// copy, and that copy while another program writes the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "programmer/core/ChipJob.h"
#include "programmer/core/JobFile.h"
#include "programmer/sim/SimRig.h"
#include "programmer/tests/JobFileFixtures.h"
#include "programmer/tests/TestBytes.h"
#include "tests/support/FileSizeLimit.h"

using namespace kemrup;
using kemrup::sim::SimRig;
using kemrup::testing::Bytes;
using kemrup::testing::Pattern;

namespace {

// A refusal as a test prints and compares it.
std::string Describe(const JobFileRefusal& R) {
    static const char* const kNames[] = {"not a regular file", "changed", "in use", "system error"};
    std::string text = kNames[static_cast<int>(R.problem)];
    if (R.problem == JobFileProblem::SystemError) text.append(" ").append(std::to_string(R.errorCode));
    return text;
}

}  // namespace

class DiskJobFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kemrup_jobfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Put(const char* Name, const Bytes& Content) const {
        const auto path = (dir_ / Name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
        return path;
    }

    std::filesystem::path dir_;
    std::atomic<bool> stop_{false};
};

TEST_F(DiskJobFileTest, FullDiskEndsAReadJob) {
    SimRig rig;
    const auto path = (dir_ / "chip.bin").string();
    std::unique_ptr<DiskJobFile> out = DiskJobFile::Create(path);
    ASSERT_NE(out, nullptr);
    JobEnd e;
    {
        // Room for three pages and a bit of the fourth.
        test_support::FileSizeLimit limit(3 * PAGE_SIZE + 100);
        ASSERT_TRUE(limit.Ok());
        e = RunChipJob(WORK_MODE_READ, *out, stop_, rig.system, JobReports{});
    }
    EXPECT_EQ(e.outcome, JobOutcome::FileWriteError);
    EXPECT_EQ(e.pagesDone, 3);
    EXPECT_FALSE(rig.cable.ChipPowered());
    EXPECT_EQ(std::filesystem::file_size(path), 3 * PAGE_SIZE + 100);
}

TEST_F(DiskJobFileTest, CreateEmptiesAnExistingFile) {
    const auto path = Put("chip.bin", Pattern(1000));
    auto f = DiskJobFile::Create(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const Bytes page = Pattern(PAGE_SIZE);
    EXPECT_TRUE(f->Write(page.data(), page.size()));
    EXPECT_TRUE(f->Close());
    EXPECT_TRUE(f->Close());  // a second close does nothing
    EXPECT_EQ(std::filesystem::file_size(path), PAGE_SIZE);
}

TEST_F(DiskJobFileTest, TheInputIsReadUpToAPageAndThenNothing) {
    const Bytes content = Pattern(700);
    auto f = JobInputCopy::Take(Put("in.bin", content));
    ASSERT_NE(f, nullptr);
    Bytes buf(PAGE_SIZE);
    EXPECT_EQ(f->Read(buf.data(), PAGE_SIZE), 528);
    EXPECT_EQ(f->Read(buf.data(), PAGE_SIZE), 172);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 172, content.begin() + 528));
    EXPECT_EQ(f->Read(buf.data(), PAGE_SIZE), 0);
}

TEST_F(DiskJobFileTest, TheInputIsTakenNoFurtherThanTheChip) {
    const Bytes content = Pattern(IMAGE_SIZE + 1000);
    auto f = JobInputCopy::Take(Put("long.bin", content));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Bytes() == Bytes(content.begin(), content.begin() + IMAGE_SIZE));
}

TEST_F(DiskJobFileTest, MissingFileOrFolderIsRefusedWithAReason) {
    JobFileRefusal refusal;
    EXPECT_EQ(JobInputCopy::Take((dir_ / "none.bin").string(), &refusal), nullptr);
    EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::SystemError, ENOENT}));
    refusal = {};
    EXPECT_EQ(DiskJobFile::Create((dir_ / "no" / "such" / "folder.bin").string(), &refusal), nullptr);
    EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::SystemError, ENOENT}));
    EXPECT_FALSE(JobFileExists((dir_ / "none.bin").string()));
    EXPECT_FALSE(JobFileExists(dir_.string()));
    std::ofstream((dir_ / "there.bin").string()) << "x";
    EXPECT_TRUE(JobFileExists((dir_ / "there.bin").string()));
}

TEST_F(DiskJobFileTest, AnythingButARegularFileIsRefusedAtOnce) {
    kemrup::testing::FifoGuard fifo((dir_ / "fifo.bin").string());
    ASSERT_TRUE(fifo.Made());
    for (const std::string& path : {fifo.Path(), dir_.string(), std::string("/dev/null")}) {
        if (!std::filesystem::exists(path)) continue;
        JobFileRefusal refusal;
        EXPECT_EQ(DiskJobFile::Create(path, &refusal), nullptr) << path;
        EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::NotRegular})) << path;
        refusal = {};
        EXPECT_EQ(JobInputCopy::Take(path, &refusal), nullptr) << path;
        EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::NotRegular})) << path;
    }
    EXPECT_FALSE(fifo.Fired()) << "an open waited on the FIFO";
    EXPECT_TRUE(fifo.StillFifo());
}

TEST_F(DiskJobFileTest, AFailingReadRefusesTheInput) {
    // A regular file of the system that cannot be read from its start.
    if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc here";
    JobFileRefusal refusal;
    EXPECT_EQ(JobInputCopy::Take("/proc/self/mem", &refusal), nullptr);
    EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::SystemError, EIO}));
}

TEST_F(DiskJobFileTest, AnInputChangedWhileItIsReadIsRefused) {
    const Bytes content = Pattern(10 * PAGE_SIZE);
    const auto rewrite = [&](const std::string& P) {
        const Bytes other = Pattern(content.size(), 2);
        std::fstream(P, std::ios::binary | std::ios::in | std::ios::out)
            .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases{
        {"cut", [](const std::string& P) { std::filesystem::resize_file(P, 1000); }},
        {"rewritten in place", rewrite},
        {"rewritten, modification time put back",
         [&](const std::string& P) {
             // Only the change time tells: put the time back until the
             // system's clock has moved on since the first look.
             struct stat first {};
             ASSERT_EQ(::stat(P.c_str(), &first), 0);
             const auto modified = std::filesystem::last_write_time(P);
             rewrite(P);
             struct stat now {};
             do {
                 std::filesystem::last_write_time(P, modified);
                 ASSERT_EQ(::stat(P.c_str(), &now), 0);
             } while (now.st_ctim.tv_sec == first.st_ctim.tv_sec && now.st_ctim.tv_nsec == first.st_ctim.tv_nsec);
         }},
    };
    for (const Case& c : cases) {
        const auto path = Put("in.bin", content);
        // An hour back, so that a rewrite in the same clock tick still moves it.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
        JobFileRefusal refusal;
        JobInputSeams seams;
        seams.midRead = [&] { c.change(path); };
        EXPECT_EQ(JobInputCopy::Take(path, &refusal, seams), nullptr) << c.name;
        EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::Changed})) << c.name;
        EXPECT_NE(JobInputCopy::Take(path), nullptr) << c.name << ": unchanged afterwards";
    }
}

namespace {

// Whether this process can take a read lease on a file in dir.
bool LeasesWorkIn(const std::filesystem::path& Dir) {
    const auto probe = (Dir / "lease.probe").string();
    std::ofstream(probe) << "x";
    const int fd = ::open(probe.c_str(), O_RDONLY);
    const bool works = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(probe);
    return works;
}

// Version v of the racing writer's file: IMAGE_SIZE bytes, every one of them
// the same, so that a copy made of two versions shows at once.
std::uint8_t VersionByte(int V) { return static_cast<std::uint8_t>(1 + V % 250); }

bool IsOneWholeVersion(const Bytes& Copy) {
    return Copy.size() == IMAGE_SIZE &&
           std::all_of(Copy.begin(), Copy.end(), [&](std::uint8_t B) { return B == Copy.front(); });
}

// A second process that rewrites the file in place, the way an editor saving
// over it (or dd conv=notrunc) does: the same size, one version after the
// other, as one write per version or as page-sized writes. It either holds
// the file open for writing all along or opens it for each version; in the
// latter case it writes a version for each Go and tells when it has closed
// the file again, and in both it ends with Finish.
class RacingWriter {
  public:
    RacingWriter(const std::string& Path, bool HoldOpen, bool PageWrites) {
        int go[2], ready[2];
        if (::pipe(go) != 0 || ::pipe(ready) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            ::_exit(Run(Path, HoldOpen, PageWrites, go[0], ready[1]));
        }
        ::close(go[0]);
        ::close(ready[1]);
        go_ = go[1];
        ready_ = ready[0];
        char c = 0;
        ok_ = child_ > 0 && ::read(ready_, &c, 1) == 1;
    }
    ~RacingWriter() { Finish(); }
    RacingWriter(const RacingWriter&) = delete;
    RacingWriter& operator=(const RacingWriter&) = delete;

    bool Ok() const { return ok_; }
    // Lets the writer that opens the file for each version write the next one.
    void Go() {
        const char c = 1;
        if (::write(go_, &c, 1) != 1) ok_ = false;
    }
    // Waits until that writer has written the version and closed the file.
    void Written() {
        char c = 0;
        if (::read(ready_, &c, 1) != 1) ok_ = false;
    }
    // Ends the writer. True when it wrote every version it meant to.
    bool Finish() {
        if (go_ >= 0) ::close(go_);
        if (ready_ >= 0) ::close(ready_);
        go_ = ready_ = -1;
        if (child_ <= 0) return false;
        int status = 0;
        const bool ended = ::waitpid(child_, &status, 0) == child_;
        child_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    static bool WriteVersion(int Fd, int V, bool PageWrites) {
        const Bytes content(IMAGE_SIZE, VersionByte(V));
        const std::size_t step = PageWrites ? PAGE_SIZE : content.size();
        for (std::size_t at = 0; at < content.size(); at += step) {
            if (::pwrite(Fd, content.data() + at, step, static_cast<off_t>(at)) != static_cast<ssize_t>(step))
                return false;
        }
        return true;
    }

    static int Run(const std::string& Path, bool HoldOpen, bool PageWrites, int Go, int Ready) {
        int fd = HoldOpen ? ::open(Path.c_str(), O_WRONLY) : -1;
        if (HoldOpen && fd < 0) return 1;
        if (::write(Ready, "r", 1) != 1) return 1;
        for (int v = 1;; ++v) {
            char c = 0;
            if (HoldOpen) {
                // Goes on until the parent closes its end of the pipe.
                ::fcntl(Go, F_SETFL, O_NONBLOCK);
                if (::read(Go, &c, 1) == 0) break;
            } else {
                if (::read(Go, &c, 1) != 1) break;
                fd = ::open(Path.c_str(), O_WRONLY);
                if (fd < 0) return 1;
            }
            if (!WriteVersion(fd, v, PageWrites)) return 1;
            if (!HoldOpen && (::close(fd) != 0 || ::write(Ready, "w", 1) != 1)) return 1;
        }
        if (HoldOpen) ::close(fd);
        return 0;
    }

    pid_t child_ = -1;
    int go_ = -1;
    int ready_ = -1;
    bool ok_ = false;
};

}  // namespace

TEST_F(DiskJobFileTest, AnInputBeingRewrittenIsNeverTakenHalfOldHalfNew) {
    struct Case {
        const char* name;
        bool holdOpen;
        bool pageWrites;
    };
    const Case cases[] = {
        {"held open, one write per version", true, false},
        {"held open, page-sized writes", true, true},
        {"opened for each version, one write per version", false, false},
        {"opened for each version, page-sized writes", false, true},
    };
    constexpr int kTakes = 300;
    for (const Case& c : cases) {
        const auto path = Put("racing.bin", Bytes(IMAGE_SIZE, VersionByte(0)));
        RacingWriter writer(path, c.holdOpen, c.pageWrites);
        ASSERT_TRUE(writer.Ok()) << c.name;
        int accepted = 0, mixed = 0, refusedWhileHeld = 0;
        for (int i = 0; i < kTakes; ++i) {
            // The writer's open races the copy's open, or comes while the
            // file is being copied.
            const bool whileCopied = !c.holdOpen && i % 2 == 1;
            JobInputSeams seams;
            if (whileCopied) seams.afterRead = [&] { writer.Go(); };
            if (!c.holdOpen && !whileCopied) writer.Go();
            auto copy = JobInputCopy::Take(path, nullptr, seams);
            if (!c.holdOpen) writer.Written();
            if (copy == nullptr) {
                if (whileCopied) ++refusedWhileHeld;
                continue;
            }
            ++accepted;
            if (!IsOneWholeVersion(copy->Bytes())) ++mixed;
        }
        EXPECT_TRUE(writer.Ok()) << c.name;
        EXPECT_TRUE(writer.Finish()) << c.name;
        if (LeasesWorkIn(dir_)) {
            EXPECT_TRUE(!c.holdOpen || accepted == 0) << c.name << ": the file is open for writing";
            EXPECT_EQ(refusedWhileHeld, 0) << c.name << ": a writer that came during the copy waits for it";
        }
        EXPECT_EQ(mixed, 0) << c.name << ": " << mixed << " of " << accepted << " accepted copies were a mix";
        std::printf("%s: %d of %d taken\n", c.name, accepted, kTakes);
    }
}

TEST_F(DiskJobFileTest, AnInputOpenForWritingIsRefusedAsInUseWhereALeaseCanBeHad) {
    const Bytes content = Pattern(3 * PAGE_SIZE);
    const auto path = Put("in.bin", content);
    const int writer = ::open(path.c_str(), O_WRONLY);  // held, not writing
    ASSERT_GE(writer, 0);
    JobFileRefusal refusal;
    if (LeasesWorkIn(dir_)) {
        EXPECT_EQ(JobInputCopy::Take(path, &refusal), nullptr);
        EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::InUse}));
    }
    // Without a lease nothing shows an idle writer: the two reads agree.
    JobInputSeams noLease;
    noLease.noLease = true;
    auto copy = JobInputCopy::Take(path, &refusal, noLease);
    ::close(writer);
    ASSERT_NE(copy, nullptr) << Describe(refusal);
    EXPECT_TRUE(copy->Bytes() == content);
    EXPECT_NE(JobInputCopy::Take(path), nullptr) << "taken once the writer has closed the file";
}

TEST_F(DiskJobFileTest, AWriterOpeningTheInputWhileItIsCopiedWaitsForTheCopy) {
    if (!LeasesWorkIn(dir_)) GTEST_SKIP() << "no read lease on " << dir_;
    const Bytes content = Pattern(3 * PAGE_SIZE);
    const auto path = Put("in.bin", content);
    int keptOut = 0;
    JobInputSeams seams;
    seams.afterRead = [&] {
        // A writer that would wait is told so at once; the kernel also
        // signals the copy's process that a writer is waiting.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        keptOut = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
    };
    JobFileRefusal refusal;
    auto copy = JobInputCopy::Take(path, &refusal, seams);
    EXPECT_EQ(keptOut, EWOULDBLOCK);
    ASSERT_NE(copy, nullptr) << Describe(refusal);
    EXPECT_TRUE(copy->Bytes() == content);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << "the file stays held after the copy";
    if (fd >= 0) ::close(fd);
}

TEST_F(DiskJobFileTest, WhereNoLeaseCanBeHadTheInputIsReadTwice) {
    const Bytes content = Pattern(10 * PAGE_SIZE);
    struct Case {
        const char* name;
        bool change;
    };
    for (const Case c : {Case{"unchanged", false}, Case{"rewritten between the reads", true}}) {
        const auto path = Put("in.bin", content);
        JobInputSeams seams;
        seams.noLease = true;
        int reads = 0;
        seams.afterRead = [&] {
            ++reads;
            if (!c.change) return;
            const Bytes other = Pattern(content.size(), 2);
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
            ::close(fd);
        };
        JobFileRefusal refusal;
        auto copy = JobInputCopy::Take(path, &refusal, seams);
        EXPECT_EQ(reads, 1) << c.name;
        if (c.change) {
            EXPECT_EQ(copy, nullptr) << c.name;
            EXPECT_EQ(Describe(refusal), Describe({JobFileProblem::Changed})) << c.name;
        } else {
            ASSERT_NE(copy, nullptr) << c.name << ": " << Describe(refusal);
            EXPECT_TRUE(copy->Bytes() == content) << c.name;
        }
    }
}
