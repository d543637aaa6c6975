// The shared-memory receiver over a block whose header words and bytes change between its calls, as a
// live sender (or a broken one) may change them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInputs.h"
#include "zov/recorder/StreamDecoderMemory.h"
#include "zov/test/SharedMemorySender.h"

using namespace zov::recorder;

using zov::fuzz::BlockStep;
using zov::test::SharedMemorySender;

namespace {

// One block for the whole run (making one per input would leave names behind on a crash); every input
// starts from its first contents.
struct Block {
  SharedMemorySender sender{VideoInfoStruct{zov::fuzz::kBlockWidth, zov::fuzz::kBlockHeight, zov::fuzz::kBlockDepth, 0},
                            zov::fuzz::kBlockSlots, zov::fuzz::kBlockFrameBytes};
  std::vector<uint8_t> pristine{sender.block(), sender.block() + sender.blockBytes()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Block block;
  SharedMemorySender& sender = block.sender;
  std::memcpy(sender.block(), block.pristine.data(), block.pristine.size());
  sender.announce({zov::fuzz::kBlockWidth, zov::fuzz::kBlockHeight, zov::fuzz::kBlockDepth, 0});

  zov::fuzz::Reader input(data, size);
  const VideoInfoStruct output{input.byte(), input.byte(), input.byte() % 5u, 0};
  StreamDecoderMemory decoder(output);
  decoder.setPort(sender.channel());
  while (!input.empty()) {
    switch (static_cast<BlockStep>(input.byte() % static_cast<uint8_t>(BlockStep::count))) {
      case BlockStep::setWord: {
        const uint8_t word = input.byte() % 10u;
        sender.setHeader(static_cast<SharedMemorySender::HeaderWord>(word * 4u), input.word32());
        break;
      }
      case BlockStep::setByte: {
        const size_t offset = input.word16() % sender.blockBytes();
        sender.block()[offset] = input.byte();
        break;
      }
      case BlockStep::send: {
        size_t taken = 0;
        const uint8_t* frame = input.take(input.word16() % (zov::fuzz::kBlockFrameBytes + 1), taken);
        sender.send(frame, taken);
        break;
      }
      case BlockStep::poll: decoder.newFrameAvailable(); break;
      case BlockStep::getFrame: {
        const uint8_t* frame = decoder.getFrame(0);
        // The whole front frame must be readable.
        if (frame && output.frameWidth && output.frameHeight) {
          volatile uint8_t last = frame[decoder.outputFormat().frameWidth * decoder.outputFormat().frameHeight - 1];
          (void)last;
        }
        decoder.releaseFrame();
        break;
      }
      case BlockStep::reopen:
        decoder.setPort(static_cast<uint16_t>(sender.channel() ^ 1u));
        decoder.setPort(sender.channel());
        break;
      case BlockStep::count: break;
    }
  }
  return 0;
}
