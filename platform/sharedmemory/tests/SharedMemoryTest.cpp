// Named shared memory: opening, creating, sizes, and the counters changed inside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "zov/platform/SharedMemory.h"

namespace {

using zov::platform::SharedMemory;

// Names are machine-wide and tests run in parallel, here and in other checkouts: the pid alone repeats
// across containers, so a random part makes the name this process's own.
std::string uniqueName(const char* what) {
  static const uint64_t own = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  return std::string("zov_test_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(own);
}

TEST(SharedMemory, OpenSeesWhatTheCreatorWrote) {
  const std::string name = uniqueName("open");
  EXPECT_FALSE(SharedMemory::open(name)) << "no block of that name yet";

  auto created = SharedMemory::create(name, 4096 + 40);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->size(), 4096u + 40u);
  EXPECT_EQ(created->data()[100], 0) << "a new block is zero-filled";
  EXPECT_FALSE(SharedMemory::create(name, 64)) << "a name in use is not created again";

  auto opened = SharedMemory::open(name);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), created->size()) << "the size comes from the block";
  created->data()[4135] = 0x5A;
  EXPECT_EQ(opened->data()[4135], 0x5A);

  SharedMemory moved = std::move(*opened);
  EXPECT_EQ(opened->data(), nullptr);
  EXPECT_EQ(moved.data()[4135], 0x5A);
}

TEST(SharedMemory, CreatorRemovesTheNameAndMappingsOutliveIt) {
  const std::string name = uniqueName("remove");
  auto created = SharedMemory::create(name, 64);
  ASSERT_TRUE(created);
  auto opened = SharedMemory::open(name);
  ASSERT_TRUE(opened);
  created.reset();
  EXPECT_FALSE(SharedMemory::open(name)) << "the name goes with its creator";
  opened->data()[63] = 1;  // still mapped
  EXPECT_EQ(opened->data()[63], 1);

  auto again = SharedMemory::create(name, 64);
  ASSERT_TRUE(again) << "the name can be served anew";
  EXPECT_EQ(again->data()[63], 0) << "a new block, not the old one";
}

TEST(SharedMemory, EmptyBlockIsNeitherCreatedNorOpened) {
  const std::string name = uniqueName("empty");
  EXPECT_FALSE(SharedMemory::create(name, 0));
  // A sender that has made its object but not sized it yet.
  const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(SharedMemory::open(name));
  SharedMemory::remove(name);
}

// The owner cuts its object down to one page under a mapping of three.
struct ShrunkBlock {
  explicit ShrunkBlock(const char* what) : name(uniqueName(what)) {
    const long page = sysconf(_SC_PAGESIZE);
    created = SharedMemory::create(name, 3 * page);
    opened = SharedMemory::open(name);
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    shrunk = created && opened && fd >= 0 && !opened->shrank() && ftruncate(fd, page) == 0;
    if (fd >= 0) close(fd);
    lastPage = opened ? opened->data() + 2 * page : nullptr;
  }
  std::string name;
  std::optional<SharedMemory> created;
  std::optional<SharedMemory> opened;
  bool shrunk = false;
  uint8_t* lastPage;
};

TEST(SharedMemory, GuardedAccessSurvivesAnObjectThatShrank) {
  ShrunkBlock block("shrunk");
  ASSERT_TRUE(block.shrunk);
  EXPECT_TRUE(block.opened->shrank());
  EXPECT_TRUE(block.created->shrank());

  // Reading and writing past the object's new end are cut short, every time.
  for (int i = 0; i < 3; ++i) {
    bool finished = false;
    EXPECT_FALSE(block.opened->guarded([&] {
      finished = zov::platform::loadShared8(block.lastPage) == 42;
      finished = true;
    }));
    EXPECT_FALSE(finished);
    EXPECT_FALSE(block.opened->guarded([&] { zov::platform::storeShared8(block.lastPage, 1); }));
  }
  // The page still backed is read as before, and work that does not fault runs to its end.
  block.created->data()[5] = 7;
  uint8_t seen = 0;
  EXPECT_TRUE(block.opened->guarded([&] { seen = block.opened->data()[5]; }));
  EXPECT_EQ(seen, 7);
}

TEST(SharedMemory, GuardCoversOnlyItsOwnMapping) {
  ShrunkBlock block("foreign");
  ASSERT_TRUE(block.shrunk);
  auto other = SharedMemory::create(uniqueName("guarding"), 64);
  ASSERT_TRUE(other);
  // A fault elsewhere is a fault of some other cause: it is not swallowed.
  EXPECT_DEATH(other->guarded([&] { zov::platform::storeShared8(block.lastPage, 1); }), "");
}

TEST(SharedMemory, CountersNeverWrapBelowZero) {
  alignas(4) uint8_t word[4] = {};
  EXPECT_EQ(zov::platform::incrementShared32(word), 1u);
  EXPECT_EQ(zov::platform::incrementShared32(word), 2u);
  EXPECT_EQ(zov::platform::decrementSharedAbove0(word), 1u);
  EXPECT_EQ(zov::platform::decrementSharedAbove0(word), 0u);
  EXPECT_EQ(zov::platform::decrementSharedAbove0(word), 0u);
  EXPECT_EQ(zov::platform::loadShared32(word), 0u);
}

}  // namespace
