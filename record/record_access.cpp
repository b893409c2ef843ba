// The C interface's way into a record's store.

#include "record/record_access.h"

#include <cstddef>

#include "kelocommon.h"
#include "record/bounded_text.h"
#include "record/record_store.h"
#include "sync/section.h"

namespace kelocommon {

bool RecordAccess::InOwnVisit(const Record& record) noexcept {
  Record::Store& store = *record.store_;
  SectionHold hold(store.lock);
  // Record::visit keeps the lock for its whole walk, so a visit seen here is the calling thread's
  // own.
  return store.entries.in_visit();
}

std::size_t RecordAccess::WriteText(const Record& record, char* buffer,
                                    std::size_t size) noexcept {
  Record::Store& store = *record.store_;
  SectionHold hold(store.lock);
  // Qualified, because inside this member the class's own WriteText hides the namespace's
  // function.
  return kelocommon::WriteText(store, buffer, size);
}

}  // namespace kelocommon
