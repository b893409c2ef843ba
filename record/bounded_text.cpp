// The text form into a bounded buffer. It goes through Record::visit, which
// holds the lock for its whole walk: the first entry that walk reports
// starts a second walk, under the same lock, that writes the CMD entries;
// the outer walk then writes all others. So the text is CMD first, each
// group in key order, as str writes it.

#include "record/bounded_text.h"

#include <cstring>

#include "record/entry_tree.h"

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

struct Walk {
  Record* record;
  BoundedOutput* out;
  bool cmd_written;
};

void PutCmdEntry(void* context, const char* key, std::size_t key_size,
                 const char* value, std::size_t value_size) {
  if (IsCmdKey(key, key_size)) {
    static_cast<BoundedOutput*>(context)->PutPair(key, key_size, value,
                                                  value_size);
  }
}

void PutOtherEntry(void* context, const char* key, std::size_t key_size,
                   const char* value, std::size_t value_size) {
  auto* walk = static_cast<Walk*>(context);
  if (!walk->cmd_written) {
    walk->cmd_written = true;
    walk->record->visit(PutCmdEntry, walk->out);
  }
  if (!IsCmdKey(key, key_size)) {
    walk->out->PutPair(key, key_size, value, value_size);
  }
}

}  // namespace

std::size_t WriteText(Record& record, char* buffer, std::size_t size) noexcept {
  BoundedOutput out(buffer, size);
  Walk walk{&record, &out, false};
  record.visit(PutOtherEntry, &walk);
  return out.Finish();
}

}  // namespace kelocommon
