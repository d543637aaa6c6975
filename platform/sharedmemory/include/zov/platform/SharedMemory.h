// Named shared memory shared with another process, and the atomic accesses made inside it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace zov::platform {

// One named block mapped whole, read-write. Move-only; unmapping happens on destruction.
class SharedMemory {
 public:
  // Maps an existing block by name; none when there is no such block, it is empty or cannot be mapped.
  static std::optional<SharedMemory> open(const std::string& name);
  // Creates a new zero-filled block of the given size (the serving side); none when the name is taken
  // or the block cannot be made. The creator removes the name again when its handle is destroyed.
  static std::optional<SharedMemory> create(const std::string& name, size_t bytes);
  // Removes a name left behind (by a process that ended without cleaning up); mappings stay valid.
  static void remove(const std::string& name);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // True while name leads to the object this handle maps; false once it leads to another one (its
  // sender ended and a new one serves a block under the same name) or to none.
  bool stillNamed(const std::string& name) const;
  // Removes the name this handle created at once, keeping the mapping, as a creator that ended without
  // cleaning up would leave things; the handle then removes nothing more.
  void unlinkName();

  // True when the object is now smaller than this mapping (the other process cut it short), or its
  // size cannot be read: pages past its end would fault when touched.
  bool shrank() const;

  // Runs work() and answers true; or, when work touched a page of this mapping that the object no
  // longer backs (it shrank in the middle), cuts work short and answers false instead of letting the
  // process die of the fault. Work is cut short without unwinding: nothing it holds at the moment it
  // touches the block may need destroying (no locks, no owners of memory).
  template <typename Work>
  bool guarded(Work&& work) const {
    using Callable = std::remove_reference_t<Work>;
    return runGuarded([](void* callable) { (*static_cast<Callable*>(callable))(); }, &work);
  }

 private:
  SharedMemory(uint8_t* data, size_t size, int descriptor, std::string ownedName)
      : data_(data), size_(size), descriptor_(descriptor), ownedName_(std::move(ownedName)) {}
  bool runGuarded(void (*work)(void*), void* context) const;
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int descriptor_ = -1;    // kept to read the object's size at any time
  std::string ownedName_;  // set only for a block this handle created
};

// Accesses to words another process changes at any moment. Each address must be aligned to its size.
inline uint32_t loadShared32(uint8_t* at) {
  return std::atomic_ref(*reinterpret_cast<uint32_t*>(at)).load(std::memory_order_acquire);
}
inline void storeShared32(uint8_t* at, uint32_t value) {
  std::atomic_ref(*reinterpret_cast<uint32_t*>(at)).store(value, std::memory_order_release);
}
inline uint8_t loadShared8(uint8_t* at) { return std::atomic_ref(*at).load(std::memory_order_acquire); }
inline void storeShared8(uint8_t* at, uint8_t value) { std::atomic_ref(*at).store(value, std::memory_order_release); }

// Interlocked counter changes; both answer the new value.
inline uint32_t incrementShared32(uint8_t* at) {
  return std::atomic_ref(*reinterpret_cast<uint32_t*>(at)).fetch_add(1, std::memory_order_acq_rel) + 1;
}
// Decrements unless the counter is already 0 (another process may reset it between a test and a
// decrement, which must not wrap it round to 0xFFFFFFFF).
inline uint32_t decrementSharedAbove0(uint8_t* at) {
  std::atomic_ref counter(*reinterpret_cast<uint32_t*>(at));
  uint32_t value = counter.load(std::memory_order_acquire);
  while (value != 0 && !counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
  }
  return value == 0 ? 0 : value - 1;
}

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint8_t>::is_always_lock_free,
              "counters shared between processes need lock-free atomics");

}  // namespace zov::platform
