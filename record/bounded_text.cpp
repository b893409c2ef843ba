// The text form into a bounded buffer, in the order every writer of it
// takes (record/text_order.h).

#include "record/bounded_text.h"

#include <cstring>

#include "record/record_store.h"
#include "record/text_order.h"

namespace kelocommon {
namespace {

class BoundedOutput {
 public:
  BoundedOutput(char* buffer, std::size_t size)
      : buffer_(buffer),
        terminate_(size != 0),
        room_(size == 0 ? 0 : size - 1) {}

  void PutPair(const char* key, std::size_t key_size, const char* value,
               std::size_t value_size) {
    Put(key, key_size);
    Put("=", 1);
    Put(value, value_size);
    Put(";", 1);
  }

  // Ends what was written with a NUL; returns the full length.
  std::size_t Finish() {
    if (terminate_) buffer_[written_] = '\0';
    return length_;
  }

 private:
  void Put(const char* bytes, std::size_t n) {
    const std::size_t take = n < room_ ? n : room_;
    if (take != 0) {
      std::memcpy(buffer_ + written_, bytes, take);
      written_ += take;
      room_ -= take;
    }
    length_ += n;
  }

  char* buffer_;
  bool terminate_;    // false for a buffer of size 0
  std::size_t room_;  // bytes that still fit before the NUL
  std::size_t written_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

std::size_t WriteText(const LockedEntries& record, char* buffer,
                      std::size_t size) noexcept {
  BoundedOutput out(buffer, size);
  WalkEntriesInTextOrder(record.entries,
                         [&out](const char* key, std::size_t key_size,
                                const char* value, std::size_t value_size) {
                           out.PutPair(key, key_size, value, value_size);
                         });
  return out.Finish();
}

}  // namespace kelocommon
