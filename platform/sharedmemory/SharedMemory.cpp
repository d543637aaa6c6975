#include "zov/platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace zov::platform {

namespace {

std::string objectName(const std::string& name) { return "/" + name; }

// Maps the whole object behind fd read-write; null when empty or not mappable. Closes fd.
uint8_t* mapWhole(int fd, size_t& size) {
  struct stat info {};
  void* data = MAP_FAILED;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    size = static_cast<size_t>(info.st_size);
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  return data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
}

}  // namespace

std::optional<SharedMemory> SharedMemory::open(const std::string& name) {
  const int fd = shm_open(objectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  size_t size = 0;
  uint8_t* data = mapWhole(fd, size);
  if (!data) return std::nullopt;
  return SharedMemory(data, size, {});
}

std::optional<SharedMemory> SharedMemory::create(const std::string& name, size_t bytes) {
  const std::string object = objectName(name);
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    shm_unlink(object.c_str());
    return std::nullopt;
  }
  size_t size = 0;
  uint8_t* data = mapWhole(fd, size);
  if (!data) {
    shm_unlink(object.c_str());
    return std::nullopt;
  }
  return SharedMemory(data, size, name);
}

void SharedMemory::remove(const std::string& name) { shm_unlink(objectName(name).c_str()); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      ownedName_(std::move(other.ownedName_)) {
  other.ownedName_.clear();
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    ownedName_ = std::move(other.ownedName_);
    other.ownedName_.clear();
  }
  return *this;
}

SharedMemory::~SharedMemory() { release(); }

void SharedMemory::release() {
  if (data_) munmap(data_, size_);
  if (!ownedName_.empty()) remove(ownedName_);
  data_ = nullptr;
  size_ = 0;
  ownedName_.clear();
}

}  // namespace zov::platform
