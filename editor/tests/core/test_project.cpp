/*
 * Tests for the safe file writer, the existing-file reader and project load and save. Each test
 * runs in its own empty temporary folder from the FileTest fixture and checks the written bytes,
 * the file's permissions, owner, attributes and inode, and that no temporary file is left in the
 * folder. Some tests need root or a mounted small tmpfs and skip otherwise. Tests that wrap a
 * write in a FileSizeLimit scope expect it to fail with EFBIG; the limit ends with the scope,
 * before the results are read back.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "editor/core/FlashImage.h"
#include "editor/core/Project.h"
#include "editor/core/SafeFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SmallDisk.h"

using test_support::FileSizeLimit;
using test_support::SmallDisk;

using namespace vorlak;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture giving every test a fresh folder plus helpers to write, read and list files in it.
class FileTest : public ::testing::Test {
  protected:
    // The folder name joins the process ID and the test name, so runs in parallel processes and
    // different tests never share a folder.
    void SetUp() override {
        // One folder per test; a parameterised test's name ("Name/Case") holds a slash.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("vorlak-project-" + std::to_string(::getpid()) + "-" + name);
        // Removing first clears whatever an earlier run with the same name left, so OtherEntries
        // starts from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Owner rights are added back first so a test that narrowed the folder's permissions cannot
    // block its removal; the error_code overloads keep teardown from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Full path of a name inside the test's folder.
    std::string PathOf(const std::string& Name) const { return (dir_ / Name).string(); }

    // Truncates any existing file, so a shorter write leaves no old tail behind.
    static void WriteBytes(const std::string& Path, const Bytes& Data) {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    }
    // Reads the whole file; a file that cannot be opened gives an empty vector.
    static Bytes ReadBytes(const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the ones given: left-over temporary files.
    std::vector<std::string> OtherEntries(const std::vector<std::string>& Known) const {
        // Lists only the folder's top level, so entries inside a subfolder such as "sub" are never
        // reported.
        std::vector<std::string> others;
        for (auto& e : fs::directory_iterator(dir_)) {
            auto name = e.path().filename().string();
            if (std::find(Known.begin(), Known.end(), name) == Known.end()) others.push_back(name);
        }
        return others;
    }

    // The test's own folder, set in SetUp and removed in TearDown.
    fs::path dir_;
};

// Byte k is Seed + 7k modulo 256, so Pattern(3, 1) is {1, 8, 15}; different seeds give different
// contents, letting a test tell old bytes from new ones.
Bytes Pattern(std::size_t Size, std::uint8_t Seed) {
    Bytes b(Size);
    for (std::size_t k = 0; k < Size; ++k) b[k] = static_cast<std::uint8_t>(Seed + k * 7);
    return b;
}

// A recognisable project image: one fragment, a free text and a non-empty filler.
std::unique_ptr<TFlashImage> SampleImage(std::uint8_t Seed) {
    // Starts from an empty image so only the writes below make it differ from one.
    auto image = std::make_unique<TFlashImage>();
    MakeEmptyImage(*image);
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM11025, 1000));
    // Fills the 1000 bytes after DATA_OFFSET with Seed + k, so images built from different seeds
    // differ in their data.
    for (int k = 0; k < 1000; ++k) (*image)[DATA_OFFSET + k] = static_cast<std::uint8_t>(Seed + k);
    StrToPaddedChars(FreeTextField(*image), "Sample");
    (*image)[2635] = Seed;
    return image;
}

// Copies the whole image so two images can be compared with EXPECT_EQ.
Bytes ImageBytes(const TFlashImage& Image) { return Bytes(Image.begin(), Image.end()); }

}  // namespace

// ---- the safe write

TEST_F(FileTest, WriteCreatesNewFileAndReplacesExistingOne) {
    // Writes a new file, then a much shorter content over it; the second read proves the old
    // 5000-byte tail is gone.
    const auto path = PathOf("a.bin");
    ASSERT_TRUE(WriteFileSafely(path, Pattern(5000, 1)).Ok());
    EXPECT_EQ(ReadBytes(path), Pattern(5000, 1));

    ASSERT_TRUE(WriteFileSafely(path, Pattern(100, 2)).Ok());
    EXPECT_EQ(ReadBytes(path), Pattern(100, 2));
    EXPECT_TRUE(OtherEntries({"a.bin"}).empty());
}

// Mode 0640 is set explicitly and must survive the rewrite unchanged.
TEST_F(FileTest, ReplacedFileKeepsItsPermissions) {
    const auto path = PathOf("a.bin");
    WriteBytes(path, Pattern(10, 1));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileSafely(path, Pattern(20, 2)).Ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The link must stay a link while the file it names receives the new bytes.
TEST_F(FileTest, WriteThroughSymlinkReplacesTheFileItNames) {
    const auto real = PathOf("real.bin");
    const auto link = PathOf("link.bin");
    WriteBytes(real, Pattern(10, 1));
    fs::create_symlink(real, link);
    ASSERT_TRUE(WriteFileSafely(link, Pattern(30, 3)).Ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), Pattern(30, 3));
}

// Links as "name -> text"; the write goes through the first one.
struct LinkCase {
    // Suffix of the generated test name.
    const char* name;
    // Created in order; each link's text counts from the folder the link sits in.
    std::vector<std::pair<std::string, std::string>> links;
    const char* written;  // the file that receives the bytes; null: the name is refused
};

// Fixture for the LinkCase cases.
class WriteThroughLinks : public FileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(WriteThroughLinks, WritesWhereTheLinksLeadAndKeepsThem) {
    const LinkCase& c = GetParam();
    // "sub" exists before the links so texts that pass through it can resolve; the links
    // themselves may dangle.
    fs::create_directories(dir_ / "sub");
    for (const auto& [link, text] : c.links) fs::create_symlink(text, dir_ / link);

    // The write goes through the first link of the case only.
    const auto r = WriteFileSafely(PathOf(c.links.front().first), Pattern(300, 6));
    std::vector<std::string> known{"sub"};
    // Every link must survive with its text unchanged; only top-level names join the known list,
    // matching what OtherEntries scans.
    for (const auto& [link, text] : c.links) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(fs::is_symlink(dir_ / link));
        EXPECT_EQ(fs::read_symlink(dir_ / link).string(), text);
        if (link.find('/') == std::string::npos) known.push_back(link);
    }
    // A null written name means the chain leads nowhere writable, so CannotCreate is expected.
    if (c.written) {
        ASSERT_TRUE(r.Ok());
        EXPECT_EQ(ReadBytes(PathOf(c.written)), Pattern(300, 6));
        if (std::string(c.written).find('/') == std::string::npos) known.push_back(c.written);
    } else {
        EXPECT_EQ(r.status, TFileStatus::CannotCreate);
    }
    // Any extra top-level name would be a temporary file the writer left behind.
    EXPECT_EQ(OtherEntries(known), std::vector<std::string>{});
}

// Chain traced: first.bin leads to sub/second.bin, whose text ../sub/third.bin counts from sub and
// so names sub/third.bin again, whose ../end.bin names end.bin in the test folder.
// IntoMissingFolder, Loop (a.bin back to a.bin after three links) and ToItself must all be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteThroughLinks,
    ::testing::Values(
        LinkCase{"ToFileNotYetThere", {{"link.bin", "sub/target.bin"}}, "sub/target.bin"},
        // A relative link counts from its own folder.
        LinkCase{"RelativeFromItsFolder", {{"sub/link.bin", "../target.bin"}}, "target.bin"},
        LinkCase{
            "Chain",
            {{"first.bin", "sub/second.bin"}, {"sub/second.bin", "../sub/third.bin"}, {"sub/third.bin", "../end.bin"}},
            "end.bin"},
        LinkCase{"IntoMissingFolder", {{"link.bin", "nowhere/target.bin"}}, nullptr},
        LinkCase{"Loop", {{"a.bin", "b.bin"}, {"b.bin", "sub/c.bin"}, {"sub/c.bin", "../a.bin"}}, nullptr},
        LinkCase{"ToItself", {{"self.bin", "self.bin"}}, nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& Info) { return std::string(Info.param.name); });

// A read-only target must be refused with CannotCreate, keep its old 300 bytes and leave no
// temporary file beside it.
TEST_F(FileTest, ReadOnlyTargetCannotBeCreatedAndStaysWhole) {
    const auto path = PathOf("ro.bin");
    WriteBytes(path, Pattern(300, 4));
    ::chmod(path.c_str(), 0444);
    auto r = WriteFileSafely(path, Pattern(10, 5));
    EXPECT_EQ(r.status, TFileStatus::CannotCreate);
    EXPECT_EQ(ReadBytes(path), Pattern(300, 4));
    EXPECT_TRUE(OtherEntries({"ro.bin"}).empty());
}

// Three names that cannot become a file: one under missing folders, an existing directory, and the
// empty string; the directory must survive untouched.
TEST_F(FileTest, UncreatableNamesAreRefused) {
    fs::create_directories(dir_ / "sub");
    for (const auto& path : {PathOf("missing/dir/a.bin"), PathOf("sub"), std::string()}) {
        SCOPED_TRACE(path);
        auto r = WriteFileSafely(path, Pattern(10, 1));
        EXPECT_EQ(r.status, TFileStatus::CannotCreate);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

// An IMAGE_SIZE write under a 64 KiB limit must fail with IoError and the EFBIG text while the old
// 4000-byte file stays as it was.
TEST_F(FileTest, WriteCutShortLeavesOldFileWholeAndNoTemporaryFile) {
    const auto path = PathOf("p.bin");
    const auto old = Pattern(4000, 9);
    WriteBytes(path, old);
    TFileResult r;
    {
        FileSizeLimit limit(64 * 1024);
        r = WriteFileSafely(path, Pattern(IMAGE_SIZE, 1));
    }
    EXPECT_EQ(r.status, TFileStatus::IoError);
    EXPECT_EQ(r.systemError, std::strerror(EFBIG));
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_TRUE(OtherEntries({"p.bin"}).empty());
}

// ---- writing in place where a rename would change what the file is

namespace {

// Inode number of the path after following links, or 0 when stat fails.
ino_t InodeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// IDs of the user "nobody" and group "nogroup"; found is set only when both exist.
struct TIds {
    uid_t nobody = 0;
    gid_t noGroup = 0;
    bool found = false;
};

// Tests needing these IDs skip when found stays false.
TIds OtherIds() {
    TIds ids;
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (pw && gr) ids = {pw->pw_uid, gr->gr_gid, true};
    return ids;
}

}  // namespace

// A hard-linked file must keep its inode, so the second name sees every new content.
TEST_F(FileTest, HardLinkedFileIsWrittenInPlace) {
    const auto path = PathOf("a.bin");
    const auto other = PathOf("b.bin");
    WriteBytes(path, Pattern(5000, 1));
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const ino_t inode = InodeOf(path);
    // Shorter, then longer than before: both names see each new content.
    for (std::size_t size : {std::size_t{100}, std::size_t{8000}}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(WriteFileSafely(path, Pattern(size, 2)).Ok());
        EXPECT_EQ(ReadBytes(path), Pattern(size, 2));
        EXPECT_EQ(ReadBytes(other), Pattern(size, 2));
        EXPECT_EQ(InodeOf(path), inode);
    }
    EXPECT_TRUE(OtherEntries({"a.bin", "b.bin"}).empty());
}

// An in-place write cut off at 1000 bytes must not shorten the 4000-byte file or touch bytes past
// the limit; the first 1000 bytes may already hold new data.
TEST_F(FileTest, FailedWriteInPlaceLeavesTheFileNoShorter) {
    const auto path = PathOf("a.bin");
    const auto other = PathOf("b.bin");
    const auto old = Pattern(4000, 9);
    WriteBytes(path, old);
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    TFileResult r;
    {
        FileSizeLimit limit(1000);
        r = WriteFileSafely(path, Pattern(IMAGE_SIZE, 1));
    }
    EXPECT_EQ(r.status, TFileStatus::IoError);
    EXPECT_EQ(r.systemError, std::strerror(EFBIG));
    const Bytes now = ReadBytes(path);
    // Equal size shows the file was not truncated before the failed write.
    ASSERT_EQ(now.size(), old.size());
    EXPECT_TRUE(std::equal(now.begin() + 1000, now.end(), old.begin() + 1000));
    EXPECT_TRUE(OtherEntries({"a.bin", "b.bin"}).empty());
}

// A real full disk: the new content must find room before any old byte is overwritten.
struct FullDiskCase {
    // Suffix of the generated test name.
    const char* name;
    std::size_t oldSize;
    std::size_t newSize;
    bool hardLinked;  // written in place
    // Whether the write is expected to succeed; when false, DiskFull and the old bytes are
    // expected.
    bool written;
};

class FullDisk : public FileTest, public ::testing::WithParamInterface<FullDiskCase> {};

// The disk is filled after the old file (and its second name) exist, so only the new content's
// need for room decides the outcome.
TEST_P(FullDisk, OldContentStaysUnlessTheNewFits) {
    const FullDiskCase& c = GetParam();
    SmallDisk disk(1024 * 1024);
    // Without the mount there is no real full disk to test against, so the case skips.
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const auto path = disk.PathOf("a.raw");
    const auto other = disk.PathOf("b.raw");
    const auto old = Pattern(c.oldSize, 1);
    WriteBytes(path, old);
    if (c.hardLinked) {
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    }
    // After Fill the folder is expected to hold a file named "filler" next to the project files.
    disk.Fill();

    const auto r = WriteFileSafely(path, Pattern(c.newSize, 2));
    const Bytes want = c.written ? Pattern(c.newSize, 2) : old;
    if (c.written) {
        EXPECT_TRUE(r.Ok());
    } else {
        EXPECT_EQ(r.status, TFileStatus::DiskFull);
        EXPECT_EQ(r.systemError, std::strerror(ENOSPC));
    }
    EXPECT_EQ(ReadBytes(path), want);
    std::vector<std::string> wantNames{"a.raw", "filler"};
    if (c.hardLinked) {
        EXPECT_EQ(ReadBytes(other), want);
        // Keeps wantNames sorted: "a.raw" < "b.raw" < "filler".
        wantNames.insert(wantNames.begin() + 1, "b.raw");
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(disk.Folder())) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, wantNames);
}

// A shorter in-place write (20000 bytes down to 99) must succeed on the full disk, while both
// writes that grow from 99 to 20000 bytes, in place or by replacement, must fail with DiskFull and
// leave the old bytes.
INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(FullDiskCase{"InPlaceLongerThanBefore", 99, 20000, true, false},
                                           FullDiskCase{"InPlaceShorterThanBefore", 20000, 99, true, true},
                                           FullDiskCase{"ReplacedLongerThanBefore", 99, 20000, false, false}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& Info) {
                             return std::string(Info.param.name);
                         });

// ---- who may read and write the file

namespace {

// A POSIX access control list as the system stores it in an extended attribute: a version, then
// (tag, permissions, id) for each entry, in the order of the tags.
enum : std::uint16_t { kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20 };
// Id field for entries whose tag carries no user or group.
constexpr std::uint32_t kAclNoId = 0xFFFFFFFF;

// Every value is stored least significant byte first: 4 bytes of version, then 2 + 2 + 4 bytes per
// entry, so five entries make 4 + 5 * 8 = 44 bytes.
std::string AclBlob(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> Entries) {
    std::string blob;
    auto put = [&](auto Value) {
        for (std::size_t k = 0; k < sizeof(Value); ++k) blob += static_cast<char>((Value >> (8 * k)) & 0xFF);
    };
    put(std::uint32_t{2});
    for (const auto& [tag, perm, id] : Entries) {
        put(tag);
        put(perm);
        put(id);
    }
    return blob;
}

// Nobody may read and write, besides the plain owner, group and others bits.
std::string AclNobodyReadWrite(std::uint16_t Owner, std::uint16_t Group, std::uint16_t Others) {
    const passwd* pw = ::getpwnam("nobody");
    const std::uint32_t nobody = pw ? pw->pw_uid : 65534;
    return AclBlob({{kAclUserObj, Owner, kAclNoId},
                    {kAclUser, 6, nobody},
                    {kAclGroupObj, Group, kAclNoId},
                    {kAclMask, 6 | Group, kAclNoId},
                    {kAclOther, Others, kAclNoId}});
}

// Flags 0 create the attribute or replace an existing one.
bool SetAttribute(const std::string& Path, const char* Name, const std::string& Value) {
    return ::setxattr(Path.c_str(), Name, Value.data(), Value.size(), 0) == 0;
}

// The attribute's value; nullopt when the file has none of that name.
std::optional<std::string> AttributeOf(const std::string& Path, const char* Name) {
    // Values longer than 4096 bytes make getxattr fail, so they also come back as nullopt.
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(Path.c_str(), Name, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// Permission bits including set-user-ID, set-group-ID and sticky; 0 when stat fails.
mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A file carrying an access list and a user attribute must keep both, its mode and its inode.
TEST_F(FileTest, AccessListAndAttributesStay) {
    const auto path = PathOf("p.bin");
    WriteBytes(path, Pattern(3000, 1));
    ::chmod(path.c_str(), 0644);
    const std::string acl = AclNobodyReadWrite(6, 4, 4);
    if (!SetAttribute(path, "user.origin", "studio") || !SetAttribute(path, "system.posix_acl_access", acl))
        GTEST_SKIP() << "the file system refuses extended attributes or access lists";
    const mode_t mode = ModeOf(path);  // the group bits now show the list's mask
    const ino_t inode = InodeOf(path);

    ASSERT_TRUE(WriteFileSafely(path, Pattern(200, 2)).Ok());
    EXPECT_EQ(ReadBytes(path), Pattern(200, 2));
    EXPECT_EQ(AttributeOf(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(AttributeOf(path, "user.origin"), "studio");
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_TRUE(OtherEntries({"p.bin"}).empty());
}

// A new file would take the folder's default list, which the old file never had.
TEST_F(FileTest, FolderDefaultListGivesTheFileNothingNew) {
    const auto path = PathOf("p.bin");
    WriteBytes(path, Pattern(3000, 1));
    ::chmod(path.c_str(), 0640);
    // Setting a default list on the folder is the only change; the file's own mode stays 0640 with
    // no list.
    if (!SetAttribute(dir_.string(), "system.posix_acl_default", AclNobodyReadWrite(7, 5, 5)))
        GTEST_SKIP() << "the file system refuses access lists";

    ASSERT_TRUE(WriteFileSafely(path, Pattern(200, 2)).Ok());
    EXPECT_EQ(ReadBytes(path), Pattern(200, 2));
    EXPECT_EQ(AttributeOf(path, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_TRUE(OtherEntries({"p.bin"}).empty());
}

// Suffix of the generated test name is name.
struct OwnerCase {
    const char* name;
    bool otherUser;     // the file belongs to "nobody"
    bool otherGroup;    // the file's group is "nogroup"
    bool setGidFolder;  // the folder has the set-group-ID bit and the group "nogroup"
    bool inPlace;       // the file keeps its inode
};

class OwnerKept : public FileTest, public ::testing::WithParamInterface<OwnerCase> {};

// Each case sets the file's owner and group, then checks that a rewrite keeps them, keeps mode
// 0664, and keeps or changes the inode as inPlace says.
TEST_P(OwnerKept, OwnerAndGroupStay) {
    const OwnerCase& c = GetParam();
    const TIds ids = OtherIds();
    if (::geteuid() != 0 || !ids.found) GTEST_SKIP() << "needs root and the user nobody, the group nogroup";
    // A set-group-ID folder owned by group nogroup.
    if (c.setGidFolder) {
        ASSERT_EQ(::chown(dir_.c_str(), 0, ids.noGroup), 0);
        ASSERT_EQ(::chmod(dir_.c_str(), 02755), 0);
    }
    const auto path = PathOf("p.bin");
    WriteBytes(path, Pattern(3000, 1));
    const uid_t uid = c.otherUser ? ids.nobody : 0;
    const gid_t gid = c.otherGroup ? ids.noGroup : 0;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ::chmod(path.c_str(), 0664);
    const ino_t inode = InodeOf(path);

    ASSERT_TRUE(WriteFileSafely(path, Pattern(200, 2)).Ok());
    EXPECT_EQ(ReadBytes(path), Pattern(200, 2));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(InodeOf(path) == inode, c.inPlace);
    EXPECT_TRUE(OtherEntries({"p.bin"}).empty());
}

// A rename is expected only where a file root newly creates in the folder would get the old owner
// and group: owner and group 0 in a plain folder, or group nogroup in a set-group-ID folder of
// nogroup. Every other combination keeps its inode.
INSTANTIATE_TEST_SUITE_P(Cases, OwnerKept,
                         ::testing::Values(OwnerCase{"OtherUserAndGroup", true, true, false, true},
                                           OwnerCase{"OtherGroup", false, true, false, true},
                                           OwnerCase{"OtherUser", true, false, false, true},
                                           OwnerCase{"OwnUserAndGroup", false, false, false, false},
                                           // A new file in a set-group-ID folder gets the folder's group.
                                           OwnerCase{"SetGidFolderGivesItsGroup", false, true, true, false},
                                           OwnerCase{"SetGidFolderOtherGroup", false, false, true, true}),
                         [](const ::testing::TestParamInfo<OwnerCase>& Info) { return std::string(Info.param.name); });

// A user who may write the file but not its folder: no temporary file can be made there.
TEST_F(FileTest, FileInFolderThatCannotBeWrittenIsWrittenInPlace) {
    const TIds ids = OtherIds();
    if (::geteuid() != 0 || !ids.found) GTEST_SKIP() << "needs root to become the user nobody";
    // Owner rwx, group and others r-x: the user nobody can enter the folder but not create names
    // in it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto path = PathOf("p.bin");
    const auto missing = PathOf("new.bin");
    WriteBytes(path, Pattern(3000, 1));
    // The file belongs to nobody with mode 0644, so nobody may write it.
    ASSERT_EQ(::chown(path.c_str(), ids.nobody, ids.noGroup), 0);
    ::chmod(path.c_str(), 0644);
    const ino_t inode = InodeOf(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, since after setuid to a non-root user setgid would
        // be refused; exit code 2 marks a failed drop.
        if (::setgid(ids.noGroup) != 0 || ::setuid(ids.nobody) != 0) ::_exit(2);
        const bool written = WriteFileSafely(path, Pattern(500, 2)).Ok();
        // A new name in that folder cannot be made by nobody, so CannotCreate is expected.
        const bool refused = WriteFileSafely(missing, Pattern(10, 3)).status == TFileStatus::CannotCreate;
        ::_exit(written && refused ? 0 : 1);
    }
    int status = 0;
    // The child's exit code 0 means both expectations held; the parent then checks the file's
    // content and inode.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(path), Pattern(500, 2));
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_TRUE(OtherEntries({"p.bin"}).empty());
}

// ENOSPC maps to DiskFull, other codes to IoError carrying the strerror text.
TEST(IoFailure, FullDiskAndOtherErrors) {
    EXPECT_EQ(IoFailure(ENOSPC).status, TFileStatus::DiskFull);
    EXPECT_EQ(IoFailure(EIO).status, TFileStatus::IoError);
    EXPECT_EQ(IoFailure(EIO).systemError, std::strerror(EIO));
}

// ---- opening an existing file

TEST_F(FileTest, ExistingFileRefusals) {
    // Every name here must be refused by Open and leave the object closed: a missing file, a
    // read-only file, a directory, a file another descriptor holds an exclusive flock on, and the
    // empty name.
    const auto ro = PathOf("ro.bin");
    WriteBytes(ro, Pattern(10, 1));
    ::chmod(ro.c_str(), 0444);
    fs::create_directories(dir_ / "dir");
    const auto locked = PathOf("locked.bin");
    WriteBytes(locked, Pattern(10, 1));
    int holder = ::open(locked.c_str(), O_RDONLY);
    // LOCK_NB makes the call fail at once instead of waiting if the lock were taken.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    for (const auto& path : {PathOf("none.bin"), ro, PathOf("dir"), locked, std::string()}) {
        SCOPED_TRACE(path);
        TExistingFile f;
        EXPECT_FALSE(f.Open(path));
        EXPECT_FALSE(f.IsOpen());
    }
    ::close(holder);
    TExistingFile f;
    // Closing the holder's descriptor releases its flock, so the same file then opens.
    EXPECT_TRUE(f.Open(locked)) << "usable again once the other program lets go";
}

// Reading 10 bytes at offset 90 of a 100-byte file ends exactly at the end and succeeds; at offset
// 91 only 9 bytes remain, giving ReadBeyondEnd.
TEST_F(FileTest, ReadAtReportsEndOfFile) {
    const auto path = PathOf("f.bin");
    const auto content = Pattern(100, 3);
    WriteBytes(path, content);
    TExistingFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_EQ(f.Size(), 100);
    Bytes buf(10);
    ASSERT_TRUE(f.ReadAt(90, buf).Ok());
    EXPECT_EQ(buf, Bytes(content.begin() + 90, content.end()));
    auto r = f.ReadAt(91, buf);
    EXPECT_EQ(r.status, TFileStatus::ReadBeyondEnd);
}

// ---- the project file

TEST_F(FileTest, SaveThenOpenGivesTheSameBytes) {
    // The file must hold exactly the saved image's bytes, and opening it into an image built from
    // another seed must overwrite every byte.
    const auto path = PathOf("project.bin");
    auto saved = SampleImage(3);
    ASSERT_TRUE(SaveProjectFile(path, *saved, "  Free text ").Ok());
    EXPECT_EQ(ReadBytes(path), ImageBytes(*saved));

    auto opened = SampleImage(99);
    ASSERT_TRUE(ReadProjectFile(path, *opened).Ok());
    EXPECT_EQ(ImageBytes(*opened), ImageBytes(*saved));
    // Only trailing spaces are trimmed; the leading two stay.
    EXPECT_EQ(CharsToTrimmedStr(FreeTextField(*opened)), "  Free text");
}

// The free text goes into the image's 28-character field: " ab" plus 25 spaces fills it, and 30
// characters are cut to 28.
TEST_F(FileTest, SaveStoresFreeTextExactlyAndPadded) {
    auto image = SampleImage(1);
    ASSERT_TRUE(SaveProjectFile(PathOf("p.bin"), *image, " ab").Ok());
    std::string want = " ab" + std::string(25, ' ');
    EXPECT_EQ(std::string(FreeTextField(*image).begin(), FreeTextField(*image).end()), want);

    ASSERT_TRUE(SaveProjectFile(PathOf("p.bin"), *image, std::string(30, 'x')).Ok());
    EXPECT_EQ(std::string(FreeTextField(*image).begin(), FreeTextField(*image).end()), std::string(28, 'x'));
}

// When the file cannot be created, the image, free text included, must stay unchanged.
TEST_F(FileTest, SaveThatCannotCreateLeavesFreeTextAsItWas) {
    auto image = SampleImage(1);
    const auto before = ImageBytes(*image);
    auto r = SaveProjectFile(PathOf("no/such/dir/p.bin"), *image, "changed");
    EXPECT_EQ(r.status, TFileStatus::CannotCreate);
    EXPECT_EQ(ImageBytes(*image), before);
}

// When creation works but the write fails, the typed text stays stored in the image while the old
// file keeps its bytes.
TEST_F(FileTest, SaveWhoseWriteFailsKeepsStoredTextAndOldFile) {
    const auto path = PathOf("p.bin");
    WriteBytes(path, Pattern(1000, 5));
    auto image = SampleImage(1);
    TFileResult r;
    {
        FileSizeLimit limit(100 * 1024);
        r = SaveProjectFile(path, *image, "typed");
    }
    EXPECT_EQ(r.status, TFileStatus::IoError);
    EXPECT_EQ(CharsToTrimmedStr(FreeTextField(*image)), "typed");
    EXPECT_EQ(ReadBytes(path), Pattern(1000, 5));
}

struct OpenCase {
    const char* name;
    // With create false no file is written, which gives the Missing case.
    Bytes content;  // empty with Create false: no file
    bool create;
    TFileStatus status;
};

class OpenRefusal : public FileTest, public ::testing::WithParamInterface<OpenCase> {};

// Fills Size bytes with 0x55 and writes up to five characters of Sig at SIGNATURE_OFFSET, stopping
// at the end of the buffer so a short size cuts the signature.
Bytes WithSignature(std::size_t Size, const char* Sig) {
    Bytes b(Size, 0x55);
    for (int k = 0; k < 5 && SIGNATURE_OFFSET + k < static_cast<int>(Size); ++k) b[SIGNATURE_OFFSET + k] = Sig[k];
    return b;
}

// Every refusal must leave the target image byte for byte as it was, whether the bytes come from a
// file or from memory.
TEST_P(OpenRefusal, LeavesTheImageExactlyAsItWas) {
    const auto& c = GetParam();
    const auto path = PathOf("in.bin");
    if (c.create) WriteBytes(path, c.content);
    auto image = SampleImage(7);
    const auto before = ImageBytes(*image);
    auto r = ReadProjectFile(path, *image);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ImageBytes(*image), before);
    // A missing file has no bytes to check from memory.
    if (!c.create) return;

    // The same bytes from memory.
    r = ReadProjectBytes(c.content, *image);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ImageBytes(*image), before);
}

// A missing file gives CannotOpen, a signature differing in letter or case gives BadFormat, and
// every file shorter than IMAGE_SIZE gives ReadBeyondEnd, even one byte short with a correct
// signature.
INSTANTIATE_TEST_SUITE_P(
    Project, OpenRefusal,
    ::testing::Values(
        OpenCase{"Missing", {}, false, TFileStatus::CannotOpen},
        OpenCase{"WrongSignature", WithSignature(IMAGE_SIZE, "*FDB*"), true, TFileStatus::BadFormat},
        OpenCase{"LowerCaseSignature", WithSignature(IMAGE_SIZE, "*fda*"), true, TFileStatus::BadFormat},
        OpenCase{"Empty", {}, true, TFileStatus::ReadBeyondEnd},
        OpenCase{"EndsInsideSignature", WithSignature(2632, "*FDA*"), true, TFileStatus::ReadBeyondEnd},
        OpenCase{"SignatureButOneByteShort", WithSignature(IMAGE_SIZE - 1, "*FDA*"), true, TFileStatus::ReadBeyondEnd},
        OpenCase{"SignatureOnlyJustThere", WithSignature(2633, "*FDA*"), true, TFileStatus::ReadBeyondEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid, full-size file is still refused with CannotOpen when it is read-only.
TEST_F(FileTest, OpenRefusesReadOnlyFile) {
    const auto path = PathOf("ro.bin");
    WriteBytes(path, WithSignature(IMAGE_SIZE, "*FDA*"));
    ::chmod(path.c_str(), 0444);
    auto image = SampleImage(7);
    auto r = ReadProjectFile(path, *image);
    EXPECT_EQ(r.status, TFileStatus::CannotOpen);
}

// Marking the first byte and the last byte shows that the image starts at offset 0 and that the
// 1000 trailing bytes are ignored, both from file and from memory.
TEST_F(FileTest, OpenOfLongerFileTakesItsFirstImageSizeBytes) {
    const auto path = PathOf("long.bin");
    auto content = WithSignature(IMAGE_SIZE + 1000, "*FDA*");
    content[0] = 0x12;
    content.back() = 0x34;
    WriteBytes(path, content);
    auto image = SampleImage(7);
    ASSERT_TRUE(ReadProjectFile(path, *image).Ok());
    EXPECT_EQ(ImageBytes(*image), Bytes(content.begin(), content.begin() + IMAGE_SIZE));

    auto fromMemory = SampleImage(7);
    ASSERT_TRUE(ReadProjectBytes(content, *fromMemory).Ok());
    EXPECT_EQ(ImageBytes(*fromMemory), Bytes(content.begin(), content.begin() + IMAGE_SIZE));
}

// Trailing padding is trimmed and the text ends at the first zero byte: a zero at index 4 of "  ab
// cd" leaves "  ab".
TEST(FreeTextForEdit, TrimmedThenCutAtFirstZero) {
    auto image = std::make_unique<TFlashImage>();
    MakeEmptyImage(*image);
    EXPECT_EQ(FreeTextForEdit(*image), "") << "28 zero bytes show as an empty edit";
    StrToPaddedChars(FreeTextField(*image), "  ab cd");
    EXPECT_EQ(FreeTextForEdit(*image), "  ab cd");
    FreeTextField(*image)[4] = 0;
    EXPECT_EQ(FreeTextForEdit(*image), "  ab");
}

// ---- which file a name stands for

TEST_F(FileTest, IdentityTellsTheSameFileUnderEveryName) {
    // Hard links and symbolic links share the file's identity; an equal-content copy does not, and
    // a missing file has none.
    const auto path = PathOf("p.bin");
    WriteBytes(path, Pattern(10, 1));
    WriteBytes(PathOf("copy.bin"), Pattern(10, 1));
    ASSERT_EQ(::link(path.c_str(), PathOf("hard.bin").c_str()), 0);
    fs::create_symlink(path, PathOf("soft.bin"));
    const auto identity = IdentityOfFile(path);
    ASSERT_TRUE(identity);
    EXPECT_EQ(IdentityOfFile(PathOf("hard.bin")), identity);
    EXPECT_EQ(IdentityOfFile(PathOf("soft.bin")), identity);
    EXPECT_NE(IdentityOfFile(PathOf("copy.bin")), identity);
    EXPECT_FALSE(IdentityOfFile(PathOf("missing.bin")));
    // A file written anew through a temporary file is another file under the same name.
    const auto copy = IdentityOfFile(PathOf("copy.bin"));
    // copy.bin has a single name, so the write replaces it and its identity changes.
    ASSERT_TRUE(WriteFileSafely(PathOf("copy.bin"), Pattern(20, 2)).Ok());
    EXPECT_NE(IdentityOfFile(PathOf("copy.bin")), copy);
}

// The file must start with all IMAGE_SIZE bytes of the image; extra bytes after them are allowed,
// while one changed byte, a 7001-byte prefix or a missing file give false.
TEST_F(FileTest, FileHoldsImageOnlyWithAllItsBytes) {
    const auto image = SampleImage(3);
    const auto path = PathOf("p.bin");
    Bytes bytes = ImageBytes(*image);
    WriteBytes(path, bytes);
    EXPECT_TRUE(FileHoldsImage(path, *image));
    bytes.push_back(7);  // bytes behind the image do not count
    WriteBytes(path, bytes);
    EXPECT_TRUE(FileHoldsImage(path, *image));
    bytes[IMAGE_SIZE - 1] ^= 1;
    WriteBytes(path, bytes);
    EXPECT_FALSE(FileHoldsImage(path, *image));
    WriteBytes(path, Bytes(image->begin(), image->begin() + 7001));
    EXPECT_FALSE(FileHoldsImage(path, *image));
    EXPECT_FALSE(FileHoldsImage(PathOf("missing.bin"), *image));
}
