// Internal: the order and the size of a record's text form.
//
// The text form writes the entries under a spelling of "CMD" (any letter
// case) first, in key order, then all other entries in key order. The C
// interface's bounded writer and the kelo tool walk the entries by
// WalkInTextOrder; str, which knows where the CMD entries end before it
// writes (TextCounts::cmd_bytes), writes both parts in one walk.

#ifndef KELOCOMMON_RECORD_TEXT_ORDER_H_
#define KELOCOMMON_RECORD_TEXT_ORDER_H_

#include <cstddef>

#include "record/entry.h"

namespace kelocommon {

// True for the keys "CMD" in any letter case (ASCII rules only).
inline bool IsCmdKey(const char* key, std::size_t size) noexcept {
  // Setting bit 5 maps exactly the two cases of an ASCII letter together.
  return size == 3 && (key[0] | 0x20) == 'c' && (key[1] | 0x20) == 'm' &&
         (key[2] | 0x20) == 'd';
}

// The eight spellings of CMD in key order (an upper-case letter sorts before
// its lower-case one): a source may look them up instead of walking.
constexpr const char* kCmdSpellings[8] = {"CMD", "CMd", "CmD", "Cmd",
                                          "cMD", "cMd", "cmD", "cmd"};

// What the text form of some entries takes: its bytes, how many of the
// entries are CMD entries, and the bytes of those, which come first.
struct TextCounts {
  std::size_t bytes = 0;
  std::size_t cmd_entries = 0;
  std::size_t cmd_bytes = 0;

  void Add(const char* key, std::size_t key_size, std::size_t value_size) {
    const std::size_t pair = key_size + value_size + 2;  // "=" and ";"
    bytes += pair;
    if (IsCmdKey(key, key_size)) {
      ++cmd_entries;
      cmd_bytes += pair;
    }
  }
  void Remove(const char* key, std::size_t key_size, std::size_t value_size) {
    const std::size_t pair = key_size + value_size + 2;
    bytes -= pair;
    if (IsCmdKey(key, key_size)) {
      --cmd_entries;
      cmd_bytes -= pair;
    }
  }
};

// Calls put(key, key_size, value, value_size) for each entry in text order.
// `each(f)` calls f so for every entry in key order, and `each_cmd(f)` for
// the CMD entries only, in key order; `may_hold_cmd` false spares both the
// CMD walk and the test of each key.
template <typename EachCmd, typename Each, typename Put>
KELOCOMMON_FORCE_INLINE void WalkInTextOrder(bool may_hold_cmd,
                                             EachCmd&& each_cmd, Each&& each,
                                             Put&& put) {
  if (!may_hold_cmd) {
    each(put);
    return;
  }
  each_cmd(put);
  each([&put](const char* key, std::size_t key_size, const char* value,
              std::size_t value_size) KELOCOMMON_LAMBDA_INLINE {
    if (!IsCmdKey(key, key_size)) put(key, key_size, value, value_size);
  });
}

// WalkInTextOrder over a record's entries (record/entry_store.h): the CMD
// entries are looked up by their spellings, as many as there are.
template <typename Store, typename Put>
KELOCOMMON_FORCE_INLINE void WalkEntriesInTextOrder(const Store& store,
                                                    Put&& put) {
  const std::size_t cmd_entries = store.text_counts().cmd_entries;
  WalkInTextOrder(
      cmd_entries != 0,
      [&store, cmd_entries](const auto& f) KELOCOMMON_LAMBDA_INLINE {
        std::size_t found = 0;
        for (const char* spelling : kCmdSpellings) {
          if (found == cmd_entries) break;
          if (const auto* e = store.Find(spelling, 3)) {
            f(e->key(), e->key_size, e->value(), e->value_size);
            ++found;
          }
        }
      },
      [&store](auto&& f) KELOCOMMON_LAMBDA_INLINE {
        store.ForEach([&f](const auto* e) KELOCOMMON_LAMBDA_INLINE {
          f(e->key(), e->key_size, e->value(), e->value_size);
        });
      },
      put);
}

}  // namespace kelocommon

#endif  // KELOCOMMON_RECORD_TEXT_ORDER_H_
