#include "platform/graphics/icon_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/graphics/ico_decoder.h"

namespace platform::graphics {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void ThrowUnableToOpen(const std::string& fileName) {
  throw IconError("Unable to open file \"" + fileName + "\"");
}

}  // namespace

std::vector<std::uint8_t> ReadIconFile(const std::string& fileName) {
  // O_NONBLOCK keeps open() of a FIFO without a writer from hanging; the
  // regular-file check below then refuses it.
  FileDescriptor file(open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) ThrowUnableToOpen(fileName);
  struct stat info = {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) ThrowUnableToOpen(fileName);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxIconFileBytes) {
    throw IconError("The icon file \"" + fileName + "\" is too large");
  }

  // Reads at most the size fstat saw; a file that shrinks meanwhile gives
  // fewer bytes, which the decoder then reports as damaged.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowUnableToOpen(fileName);
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace platform::graphics
