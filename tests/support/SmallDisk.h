#pragma once
// For the tests of both programs. A real small disk for the scope of the object: a tmpfs of a given size mounted on a
// new folder (root only; Mounted() says whether it worked), that a test can fill to the last byte.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t Bytes) {
        static int made = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("vorlak-disk-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        std::error_code ec;
        std::filesystem::create_directories(path_, ec);
        const std::string options = "size=" + std::to_string(Bytes);
        mounted_ = !ec && ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    std::string PathOf(const std::string& Name) const { return (path_ / Name).string(); }
    const std::filesystem::path& Folder() const { return path_; }

    // Takes the rest of the room with the file Name, so that the next block written fails.
    void Fill(const std::string& Name = "filler") const {
        const int fd = ::open(PathOf(Name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::vector<char> chunk(64 * 1024, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0 || errno == EINTR) {
        }
        ::close(fd);
    }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace test_support
