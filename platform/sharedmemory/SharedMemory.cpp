/*
 * Maps POSIX shared memory objects whole and lets work on a mapping survive the object shrinking
 * under it. Opening and creating both end in mapWhole, which takes the size from the object
 * itself; release later gives back mapping, descriptor and any owned name. runGuarded links a
 * frame on its stack into a per-thread list, which the SIGBUS handler searches for the faulting
 * address, jumping back into the matching run or passing the fault on.
 */
#include "zov/platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <utility>

namespace zov::platform {

namespace {

std::string objectName(const std::string& name) { return "/" + name; }

// Maps the whole object behind fd read-write; null when empty or not mappable.
uint8_t* mapWhole(int fd, size_t& size) {
  struct stat info {};
  void* data = MAP_FAILED;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    size = static_cast<size_t>(info.st_size);
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  return data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
}

// ---- Faults on pages an object no longer backs

// One guarded run on this thread: where it resumes, and the mapping it covers.
struct GuardFrame {
  sigjmp_buf resume;
  const uint8_t* begin;
  const uint8_t* end;
  GuardFrame* outer;
};

// A fault from a memory access is delivered to the thread that made it, so the handler finds that
// thread's own runs here.
thread_local GuardFrame* innermostGuard = nullptr;
struct sigaction earlierBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  // A match further out abandons the inner runs as well.
  for (const GuardFrame* frame = innermostGuard; frame; frame = frame->outer) {
    if (at >= frame->begin && at < frame->end) siglongjmp(const_cast<GuardFrame*>(frame)->resume, 1);
  }
  // Not a guarded mapping: a fault of some other cause, for whoever handled it before.
  if (earlierBusAction.sa_flags & SA_SIGINFO) {
    earlierBusAction.sa_sigaction(signal, info, context);
  } else if (earlierBusAction.sa_handler != SIG_DFL && earlierBusAction.sa_handler != SIG_IGN) {
    earlierBusAction.sa_handler(signal);
  } else {
    // The access runs again on return and ends the process as it would have without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
  }
}

bool installBusHandler() {
  // Runs once even with several threads arriving; a second install would save onBusError as its
  // own predecessor, and an unguarded fault would then call it endlessly.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &earlierBusAction) == 0;
  }();
  return installed;
}

}  // namespace

std::optional<SharedMemory> SharedMemory::open(const std::string& name) {
  const int fd = shm_open(objectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  size_t size = 0;
  uint8_t* data = mapWhole(fd, size);
  if (!data) {
    ::close(fd);
    return std::nullopt;
  }
  return SharedMemory(data, size, fd, {});
}

std::optional<SharedMemory> SharedMemory::create(const std::string& name, size_t bytes) {
  const std::string object = objectName(name);
  // O_EXCL makes a taken name fail here, so the ftruncate below cannot resize an object someone
  // else is using.
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  size_t size = 0;
  // A new object has length 0 and must be sized before mapping. A request for 0 bytes gets null
  // from mapWhole, and the name is removed again.
  uint8_t* data = ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? mapWhole(fd, size) : nullptr;
  if (!data) {
    ::close(fd);
    shm_unlink(object.c_str());
    return std::nullopt;
  }
  return SharedMemory(data, size, fd, name);
}

void SharedMemory::remove(const std::string& name) { shm_unlink(objectName(name).c_str()); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      ownedName_(std::move(other.ownedName_)) {
  // A moved-from string may keep its text, and the emptied handle would then unlink the name in
  // its destructor.
  other.ownedName_.clear();
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    descriptor_ = std::exchange(other.descriptor_, -1);
    ownedName_ = std::move(other.ownedName_);
    other.ownedName_.clear();
  }
  return *this;
}

SharedMemory::~SharedMemory() { release(); }

bool SharedMemory::shrank() const {
  struct stat info {};
  // With 4096-byte pages, a mapping of 12288 bytes whose object was cut to 4096 answers true.
  return fstat(descriptor_, &info) != 0 || static_cast<uint64_t>(info.st_size) < size_;
}

bool SharedMemory::stillNamed(const std::string& name) const {
  const int fd = shm_open(objectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat named {
  }, mapped{};
  // An inode number is unique only within its device, so both must match.
  const bool same = fstat(fd, &named) == 0 && fstat(descriptor_, &mapped) == 0 && named.st_dev == mapped.st_dev &&
                    named.st_ino == mapped.st_ino;
  ::close(fd);
  return same;
}

void SharedMemory::unlinkName() {
  if (!ownedName_.empty()) remove(ownedName_);
  ownedName_.clear();
}

bool SharedMemory::runGuarded(void (*work)(void*), void* context) const {
  installBusHandler();
  GuardFrame frame;
  frame.begin = data_;
  frame.end = data_ + size_;
  frame.outer = innermostGuard;
  // The signal mask is saved too: the handler runs with the fault's signal blocked.
  if (sigsetjmp(frame.resume, 1) != 0) {
    // The frame is unchanged since sigsetjmp, so outer is still valid after the jump.
    innermostGuard = frame.outer;
    return false;
  }
  // Linked only once resume is filled, as the handler may jump to it from here on. The fences keep
  // the compiler from moving accesses in work outside the linked stretch.
  innermostGuard = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  work(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  innermostGuard = frame.outer;
  return true;
}

void SharedMemory::release() {
  if (data_) munmap(data_, size_);
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!ownedName_.empty()) remove(ownedName_);
  // Cleared so that another release, as from the destructor, does nothing.
  data_ = nullptr;
  size_ = 0;
  descriptor_ = -1;
  ownedName_.clear();
}

}  // namespace zov::platform
