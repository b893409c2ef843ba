// Record: construction, copying, and the single-key operations.

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "kelocommon.h"
#include "record/entry_store.h"
#include "record/record_store.h"
#include "record/test_seams.h"
#include "sync/section.h"

using kelocommon::Entry;
using kelocommon::EntryStore;
using kelocommon::SectionHold;
using kelocommon::SectionHoldPair;

namespace {

// What get answers for an absent key or an empty value. Shared by all
// records, never written.
const char kEmptyText[1] = {'\0'};

const char* OrEmpty(const char* text) {
  return text != nullptr ? text : kEmptyText;
}

// A change of a record from inside its own visit, which would pull the
// entries from under the walk, is refused. REQUIRES: the record's lock held,
// so that a visit in progress is this thread's.
void RefuseInVisit(const EntryStore& entries, const char* operation) {
  if (entries.in_visit()) {
    throw std::logic_error(std::string("kelocommon: a record ") + operation +
                           " in its own visit");
  }
}

// Counts a visit in progress for RefuseInVisit, on every way out.
class VisitCount {
 public:
  explicit VisitCount(EntryStore& entries) : entries_(entries) {
    entries_.BeginVisit();
  }
  ~VisitCount() { entries_.EndVisit(); }
  VisitCount(const VisitCount&) = delete;
  VisitCount& operator=(const VisitCount&) = delete;

 private:
  EntryStore& entries_;
};

}  // namespace

Record::Record() : store_(new Store) {}

Record::Record(const Record& source) : store_(nullptr) {
  EntryStore copy;
  {
    SectionHold hold(source.store_->lock);
    copy.CopyFrom(source.store_->entries);
  }
  store_ = new Store(copy);
}

Record::~Record() { delete store_; }

// The store stays the record's own; what changes is the entries in it.
// cppcheck-suppress operatorEqVarError
Record& Record::operator=(Record& source) {
  if (this == &source) return *this;
  // Declared before the holds, so the old entries are freed after both
  // locks are released, when this call alone owns them.
  EntryStore copy;
  // Taken in one fixed order for any pair of records, so that `a = b` and
  // `b = a` running at once cannot deadlock.
  SectionHoldPair holds(store_->lock, source.store_->lock);
  RefuseInVisit(store_->entries, "assigned to");
  copy.CopyFrom(source.store_->entries);
  store_->entries.swap(copy);
  return *this;
}

void Record::clear() {
  // Freed after the hold, when this call alone owns them.
  EntryStore old;
  SectionHold hold(store_->lock);
  RefuseInVisit(store_->entries, "cleared");
  store_->entries.swap(old);
}

std::size_t Record::size() {
  SectionHold hold(store_->lock);
  return store_->entries.size();
}

const char* Record::get(const char* key) {
  key = OrEmpty(key);
  const std::size_t key_size = std::strlen(key);
  SectionHold hold(store_->lock);
  const Entry* e = store_->entries.Find(key, key_size);
  return e != nullptr && e->value_size != 0 ? e->value() : kEmptyText;
}

void Record::set(const char* key, const char* value) {
  key = OrEmpty(key);
  value = OrEmpty(value);
  const std::size_t key_size = std::strlen(key);
  const std::size_t value_size = std::strlen(value);
  SectionHold hold(store_->lock);
  EntryStore& entries = store_->entries;
  RefuseInVisit(entries, "set");
  // Both texts are read in full, into the new entry, before anything
  // changes; a failed allocation changes nothing. The replaced entry is
  // freed under the lock: its room may belong to the record's arena, which
  // another thread's parse or clear frees once the lock is released.
  entries.Put(entries.MakeEntry(key, key_size, value, value_size));
}

bool Record::find(const char* key, std::string& value) {
  key = OrEmpty(key);
  const std::size_t key_size = std::strlen(key);
  SectionHold hold(store_->lock);
  const Entry* e = store_->entries.Find(key, key_size);
  if (e == nullptr) return false;
  // A 32-bit record can hold a longer value than a string can; that is
  // exhausted memory, not a std::length_error. assign changes nothing when
  // it fails.
  if (e->value_size > kelocommon::seams::MaxTextSize(value)) {
    throw std::bad_alloc();
  }
  value.assign(e->value(), e->value_size);
  return true;
}

void Record::visit(Visitor visitor, void* context) {
  SectionHold hold(store_->lock);
  VisitCount count(store_->entries);
  store_->entries.ForEach([visitor, context](const Entry* e) {
    visitor(context, e->key(), e->key_size, e->value(), e->value_size);
  });
}
