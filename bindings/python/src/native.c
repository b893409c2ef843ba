/* kelocommon._native: Record and str_to_time over the library's C interface
   (kelocommon_c.h), against Python's limited API (abi3), behaving as the
   ctypes implementation in _record.py and _time.py does.

   Lifetime. A record's handle is freed exactly once, by whichever comes
   last of close() (or collection) and the calls in progress on it. Each
   call counts itself in `state` (two per user, bit 0 once closed) with
   atomic operations, so the rule holds without the GIL as well: a call
   enters only while the record is open, and close() sets the bit; the
   handle is freed by close() when no call is in, else by the last call to
   leave. The entries themselves are guarded by the library's own lock,
   which every C call takes.

   No Python code runs while the library holds a record's lock: a visit
   only makes bytes objects (which the cyclic collector never sees) and
   appends them to a list made beforehand. Code that could switch threads
   there (a finaliser run by a collection) would let another thread block
   on that lock while holding the GIL. */

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <structmember.h>

#include "kelocommon_c.h"

/* Texts at least this long are parsed with the GIL released. Releasing it
   costs little alone (some 10 ns, against 6.7 us for a parse of 16 KiB),
   but while other threads run Python code, taking it back may wait for
   their switch interval (5 ms by default): only a long parse pays for
   that. */
#define PARSE_WITHOUT_GIL_BYTES (16 * 1024)
/* Values up to this long are looked up into the stack first. */
#define FIND_STACK_BYTES 256
/* The text form up to this long is written into the stack first. */
#define TEXT_STACK_BYTES 1024
/* Of the text form, what repr shows. */
#define REPR_BYTES 60

#define USER ((uintptr_t)2)
#define CLOSED ((uintptr_t)1)

/* clang-format off */
typedef struct {
  PyObject_HEAD
  kelo_record* handle;
  atomic_uintptr_t state; /* USER per call in progress, | CLOSED */
  PyObject* weakrefs;
} RecordObject;
/* clang-format on */

/* The module's objects, made once at import (one interpreter). */
static PyTypeObject* record_type;
static PyObject* mapping_class;    /* collections.abc.Mapping */
static PyObject* keys_view_class;  /* collections.abc.KeysView */
static PyObject* items_view_class; /* kelocommon._shared.ItemsView */
static PyObject* values_view_class;
static PyObject* time_fields_class; /* kelocommon._shared.TimeFields */
static PyObject* tuple_new;         /* tuple.__new__ */
static PyObject* from_items;        /* kelocommon._shared.from_items */
/* Test seams: called with the handle before it is freed, and inside a walk
   while the record is counted as in use. */
static PyObject* free_hook;
static PyObject* walk_hook;

/* -- texts ---------------------------------------------------------------- */

/* The bytes of a text argument: `data`, `size`, and an object owning them
   (a new reference, or NULL when `data` lies in the argument itself, an
   immutable bytes). */
typedef struct {
  const char* data;
  Py_ssize_t size;
  PyObject* owner;
} Text;

static void text_done(Text* text) {
  Py_XDECREF(text->owner);
  text->owner = NULL;
}

static int is_text(PyObject* object) {
  return PyUnicode_Check(object) || PyBytes_Check(object) ||
         PyByteArray_Check(object) || PyMemoryView_Check(object);
}

/* `object` as bytes: str encoded as UTF-8, bytes-like objects as they are
   (copied, unless bytes). 0, or -1 with an exception. */
static int text_from(PyObject* object, const char* what, Text* text) {
  PyObject* bytes;
  char* data;
  text->owner = NULL;
  if (PyBytes_CheckExact(object) || PyBytes_Check(object)) {
    bytes = object;
  } else if (PyUnicode_Check(object)) {
    bytes = text->owner = PyUnicode_AsUTF8String(object);
  } else if (PyByteArray_Check(object) || PyMemoryView_Check(object)) {
    /* Copied: another thread may resize a bytearray meanwhile. */
    bytes = text->owner = PyBytes_FromObject(object);
  } else {
    PyObject* name =
        PyObject_GetAttrString((PyObject*)Py_TYPE(object), "__name__");
    if (name != NULL) {
      PyErr_Format(PyExc_TypeError, "%s must be bytes or str, not %U", what,
                   name);
      Py_DECREF(name);
    }
    return -1;
  }
  if (bytes == NULL || PyBytes_AsStringAndSize(bytes, &data, &text->size) < 0) {
    text_done(text);
    return -1;
  }
  text->data = data;
  return 0;
}

static int has_zero(const Text* text) {
  return memchr(text->data, 0, (size_t)text->size) != NULL;
}

/* A text that the library takes as a C string, which cannot hold a zero
   byte. */
static int c_text_from(PyObject* object, const char* what, Text* text) {
  if (text_from(object, what, text) < 0) return -1;
  if (has_zero(text)) {
    text_done(text);
    PyErr_Format(PyExc_ValueError,
                 "%s holds a zero byte, which a record's texts cannot", what);
    return -1;
  }
  return 0;
}

/* -- calls ---------------------------------------------------------------- */

/* METH_FASTCALL: part of the stable ABI from Python 3.10. The methods that
   take more than one argument use it only where the running interpreter
   is 3.10 or newer (fastcall()); elsewhere they take a tuple. */
#define STABLE_ABI_3_10_METH_FASTCALL 0x0080

typedef PyObject* (*TupleCall)(PyObject*, PyObject*, PyObject*);

static int fastcall(void) {
  int major = 0, minor = 0;
  return sscanf(Py_GetVersion(), "%d.%d", &major, &minor) == 2 &&
         (major > 3 || (major == 3 && minor >= 10));
}

/* A fast call that is not one argument alone, through the method's tuple
   form: for keywords, and for the errors of too few or too many
   arguments. */
static PyObject* call_with_tuple(TupleCall call, PyObject* self,
                                 PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  PyObject *tuple = PyTuple_New(nargs), *kwargs = NULL, *result = NULL;
  Py_ssize_t i, n = kwnames == NULL ? 0 : PyTuple_Size(kwnames);
  if (tuple == NULL) return NULL;
  for (i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SetItem(tuple, i, args[i]);
  }
  if (n > 0 && (kwargs = PyDict_New()) == NULL) goto done;
  for (i = 0; i < n; ++i)
    if (PyDict_SetItem(kwargs, PyTuple_GetItem(kwnames, i), args[nargs + i]) <
        0)
      goto done;
  result = call(self, tuple, kwargs);
done:
  Py_DECREF(tuple);
  Py_XDECREF(kwargs);
  return result;
}

/* -- the use count ----------------------------------------------------------
 */

static void free_handle(RecordObject* r) {
  kelo_record* handle = r->handle;
  r->handle = NULL;
  if (free_hook != NULL) {
    PyObject *type, *value, *traceback, *result;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* number = PyLong_FromSize_t((size_t)(uintptr_t)handle);
    result = number == NULL
                 ? NULL
                 : PyObject_CallFunctionObjArgs(free_hook, number, NULL);
    Py_XDECREF(number);
    if (result == NULL) PyErr_WriteUnraisable(free_hook);
    Py_XDECREF(result);
    PyErr_Restore(type, value, traceback);
  }
  kelo_record_free(handle);
}

/* The handle, counted as in use until release(); NULL with ValueError
   once the record is closed. */
static kelo_record* acquire(RecordObject* r) {
  uintptr_t state = atomic_load_explicit(&r->state, memory_order_relaxed);
  do {
    if (state & CLOSED) {
      PyErr_SetString(PyExc_ValueError, "operation on a closed Record");
      return NULL;
    }
  } while (!atomic_compare_exchange_weak_explicit(
      &r->state, &state, state + USER, memory_order_acquire,
      memory_order_relaxed));
  return r->handle;
}

static void release(RecordObject* r) {
  if (atomic_fetch_sub_explicit(&r->state, USER, memory_order_acq_rel) ==
      (USER | CLOSED))
    free_handle(r);
}

static void close_record(RecordObject* r) {
  if (atomic_fetch_or_explicit(&r->state, CLOSED, memory_order_acq_rel) == 0)
    free_handle(r);
}

static int check_open(RecordObject* r) {
  if (atomic_load_explicit(&r->state, memory_order_acquire) & CLOSED) {
    PyErr_SetString(PyExc_ValueError, "operation on a closed Record");
    return -1;
  }
  return 0;
}

/* `result` of a C call when it is not an error code; else -1 with the
   exception the ctypes implementation raises. */
static int check(int result, const char* what) {
  if (result >= 0) return result;
  if (result == KELO_ERROR_NO_MEMORY)
    PyErr_Format(PyExc_MemoryError, "kelocommon: no memory to %s", what);
  else if (result == KELO_ERROR_IN_VISIT)
    PyErr_Format(
        PyExc_RuntimeError,
        "kelocommon: cannot %s: the record is being visited on this thread",
        what);
  else
    PyErr_Format(PyExc_RuntimeError, "kelocommon: cannot %s: error %d", what,
                 result);
  return -1;
}

/* -- lifetime ----------------------------------------------------------------
 */

static PyObject* adopt(PyTypeObject* type, kelo_record* handle,
                       const char* what) {
  RecordObject* r;
  allocfunc alloc;
  if (handle == NULL) {
    PyErr_Format(PyExc_MemoryError, "kelocommon: no memory for %s", what);
    return NULL;
  }
  alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
  r = (RecordObject*)alloc(type, 0);
  if (r == NULL) {
    kelo_record_free(handle);
    return NULL;
  }
  r->handle = handle;
  atomic_init(&r->state, 0);
  r->weakrefs = NULL;
  return (PyObject*)r;
}

static PyObject* record_new(PyTypeObject* type, PyObject* args,
                            PyObject* kwargs) {
  /* A subclass's own __init__ may take arguments. */
  if (type == record_type && (PyTuple_Size(args) != 0 ||
                              (kwargs != NULL && PyDict_Size(kwargs) != 0))) {
    PyErr_SetString(PyExc_TypeError, "Record() takes no arguments");
    return NULL;
  }
  return adopt(type, kelo_record_new(), "a new record");
}

static void record_dealloc(PyObject* self) {
  RecordObject* r = (RecordObject*)self;
  PyTypeObject* type = Py_TYPE(self);
  freefunc free_object = (freefunc)PyType_GetSlot(type, Py_tp_free);
  if (r->weakrefs != NULL) PyObject_ClearWeakRefs(self);
  close_record(r);
  free_object(self);
  Py_DECREF(type);
}

static PyObject* record_close(PyObject* self, PyObject* unused) {
  (void)unused;
  close_record((RecordObject*)self);
  Py_RETURN_NONE;
}

static PyObject* record_closed(PyObject* self, void* unused) {
  (void)unused;
  return PyBool_FromLong(
      (long)(atomic_load_explicit(&((RecordObject*)self)->state,
                                  memory_order_acquire) &
             CLOSED));
}

static PyObject* record_handle(PyObject* self, void* unused) {
  kelo_record* handle = ((RecordObject*)self)->handle;
  (void)unused;
  if (handle == NULL) Py_RETURN_NONE;
  return PyLong_FromSize_t((size_t)(uintptr_t)handle);
}

static PyObject* record_enter(PyObject* self, PyObject* unused) {
  (void)unused;
  if (check_open((RecordObject*)self) < 0) return NULL;
  Py_INCREF(self);
  return self;
}

static PyObject* record_exit(PyObject* self, PyObject* args) {
  (void)args;
  close_record((RecordObject*)self);
  Py_RETURN_NONE;
}

/* -- reading --------------------------------------------------------------- */

/* The value under `key`: a new bytes, or NULL with no exception when the
   key has no entry, or NULL with one. */
static PyObject* find(RecordObject* r, PyObject* key) {
  char stack[FIND_STACK_BYTES];
  Text k;
  kelo_record* handle;
  size_t length = 0;
  int found;
  PyObject* value = NULL;
  if (text_from(key, "key", &k) < 0) return NULL;
  if (has_zero(&k)) { /* no stored key holds one */
    text_done(&k);
    return NULL;
  }
  handle = acquire(r);
  if (handle == NULL) {
    text_done(&k);
    return NULL;
  }
  found = kelo_record_find(handle, k.data, stack, sizeof stack, &length);
  if (found == 1 && length < sizeof stack) {
    value = PyBytes_FromStringAndSize(stack, (Py_ssize_t)length);
  } else {
    /* Longer than the stack's buffer: into a bytes of its length, again
       if another thread set a longer value in between. */
    while (found == 1) {
      value = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)length);
      size_t size = length + 1, was = length;
      if (value == NULL) break;
      found = kelo_record_find(handle, k.data, PyBytes_AsString(value), size,
                               &length);
      if (found == 1 && length == was) break;
      if (found == 1 && length < was) {
        /* Shortened meanwhile: the whole value was written. */
        PyObject* shorter = PyBytes_FromStringAndSize(PyBytes_AsString(value),
                                                      (Py_ssize_t)length);
        Py_DECREF(value);
        value = shorter;
        break;
      }
      Py_CLEAR(value);
    }
  }
  release(r);
  text_done(&k);
  if (check(found, "copy a value") < 0) {
    Py_XDECREF(value);
    return NULL;
  }
  return value;
}

static PyObject* record_getitem(PyObject* self, PyObject* key) {
  PyObject* value = find((RecordObject*)self, key);
  if (value == NULL && !PyErr_Occurred()) {
    PyObject* error = PyTuple_Pack(1, key);
    if (error != NULL) {
      PyErr_SetObject(PyExc_KeyError, error);
      Py_DECREF(error);
    }
  }
  return value;
}

static PyObject* get_value(PyObject* self, PyObject* key, PyObject* fallback) {
  PyObject* value = find((RecordObject*)self, key);
  if (value == NULL && !PyErr_Occurred()) {
    Py_INCREF(fallback);
    return fallback;
  }
  return value;
}

static PyObject* record_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"key", "default", NULL};
  PyObject *key, *fallback = Py_None;
  if (kwargs == NULL && PyTuple_Size(args) == 1) {
    key = PyTuple_GetItem(args, 0);
  } else if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:get", keywords,
                                          &key, &fallback)) {
    return NULL;
  }
  return get_value(self, key, fallback);
}

static PyObject* record_get_fast(PyObject* self, PyObject* const* args,
                                 Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames == NULL && nargs == 1) return get_value(self, args[0], Py_None);
  if (kwnames == NULL && nargs == 2) return get_value(self, args[0], args[1]);
  return call_with_tuple(record_get, self, args, nargs, kwnames);
}

static int record_contains(PyObject* self, PyObject* key) {
  Text k;
  kelo_record* handle;
  int found;
  if (!is_text(key)) return 0; /* anything else is never a key */
  if (text_from(key, "key", &k) < 0) return -1;
  if (has_zero(&k)) {
    text_done(&k);
    return 0;
  }
  handle = acquire((RecordObject*)self);
  if (handle == NULL) {
    text_done(&k);
    return -1;
  }
  found = kelo_record_find(handle, k.data, NULL, 0, NULL);
  release((RecordObject*)self);
  text_done(&k);
  if (check(found, "look up a key") < 0) return -1;
  return found == 1;
}

static Py_ssize_t record_length(PyObject* self) {
  kelo_record* handle = acquire((RecordObject*)self);
  size_t size;
  if (handle == NULL) return -1;
  size = kelo_record_size(handle);
  release((RecordObject*)self);
  return (Py_ssize_t)size;
}

/* What a walk collects: each key, or each key and then its value, as bytes
   in one flat list. */
typedef struct {
  PyObject* list;
  int values;
  int failed;
} Walk;

static void KELOCOMMON_CDECL collect(void* context, const char* key,
                                     size_t key_size, const char* value,
                                     size_t value_size) {
  Walk* walk = (Walk*)context;
  PyObject* item;
  if (walk->failed) return;
  item = PyBytes_FromStringAndSize(key, (Py_ssize_t)key_size);
  if (item == NULL || PyList_Append(walk->list, item) < 0) goto failed;
  Py_DECREF(item);
  if (!walk->values) return;
  item = PyBytes_FromStringAndSize(value, (Py_ssize_t)value_size);
  if (item == NULL || PyList_Append(walk->list, item) < 0) goto failed;
  Py_DECREF(item);
  return;
failed:
  Py_XDECREF(item);
  walk->failed = 1; /* the exception is raised once the walk has returned */
}

/* Every key (values 0) or every key and value (values 1), in key order, in
   one visit: so one state of the record. */
static PyObject* walk(RecordObject* r, int values) {
  Walk w;
  kelo_record* handle;
  w.values = values;
  w.failed = 0;
  w.list = PyList_New(0);
  if (w.list == NULL) return NULL;
  handle = acquire(r);
  if (handle == NULL) {
    Py_DECREF(w.list);
    return NULL;
  }
  if (walk_hook != NULL) {
    PyObject* result =
        PyObject_CallFunctionObjArgs(walk_hook, (PyObject*)r, NULL);
    if (result == NULL) w.failed = 1;
    Py_XDECREF(result);
  }
  if (!w.failed) kelo_record_visit(handle, collect, &w);
  release(r);
  if (w.failed) Py_CLEAR(w.list);
  return w.list;
}

/* Every (key, value) pair in key order, read in one visit. */
static PyObject* entries(RecordObject* r) {
  PyObject *flat = walk(r, 1), *pairs;
  Py_ssize_t i, n;
  if (flat == NULL) return NULL;
  n = PyList_Size(flat) / 2;
  pairs = PyList_New(n);
  for (i = 0; pairs != NULL && i < n; ++i) {
    PyObject* pair = PyTuple_Pack(2, PyList_GetItem(flat, 2 * i),
                                  PyList_GetItem(flat, 2 * i + 1));
    if (pair == NULL)
      Py_CLEAR(pairs);
    else
      PyList_SetItem(pairs, i, pair);
  }
  Py_DECREF(flat);
  return pairs;
}

static PyObject* record_entries(PyObject* self, PyObject* unused) {
  (void)unused;
  return entries((RecordObject*)self);
}

static PyObject* record_iter(PyObject* self) {
  PyObject *keys = walk((RecordObject*)self, 0), *iterator;
  if (keys == NULL) return NULL;
  iterator = PyObject_GetIter(keys);
  Py_DECREF(keys);
  return iterator;
}

static PyObject* view(PyObject* self, PyObject* view_class) {
  if (check_open((RecordObject*)self) < 0) return NULL;
  return PyObject_CallFunctionObjArgs(view_class, self, NULL);
}

static PyObject* record_keys(PyObject* self, PyObject* unused) {
  (void)unused;
  return view(self, keys_view_class);
}

static PyObject* record_items(PyObject* self, PyObject* unused) {
  (void)unused;
  return view(self, items_view_class);
}

static PyObject* record_values(PyObject* self, PyObject* unused) {
  (void)unused;
  return view(self, values_view_class);
}

/* At most `limit` bytes of the text form (all of it when limit < 0), and in
 *length its full length. */
static PyObject* text_form(RecordObject* r, Py_ssize_t limit, size_t* length) {
  char stack[TEXT_STACK_BYTES];
  kelo_record* handle = acquire(r);
  PyObject* text = NULL;
  size_t size;
  if (handle == NULL) return NULL;
  *length = kelo_record_str(handle, stack, sizeof stack);
  if (limit >= 0 && (size_t)limit < sizeof stack) {
    size = *length < (size_t)limit ? *length : (size_t)limit;
    text = PyBytes_FromStringAndSize(stack, (Py_ssize_t)size);
  } else if (*length < sizeof stack) {
    text = PyBytes_FromStringAndSize(stack, (Py_ssize_t)*length);
  } else {
    /* Sized, or lengthened by another thread: again into a bytes. */
    for (;;) {
      size = *length;
      text = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
      if (text == NULL) break;
      *length = kelo_record_str(handle, PyBytes_AsString(text), size + 1);
      if (*length == size) break;
      if (*length < size) {
        PyObject* shorter = PyBytes_FromStringAndSize(PyBytes_AsString(text),
                                                      (Py_ssize_t)*length);
        Py_DECREF(text);
        text = shorter;
        break;
      }
      Py_CLEAR(text);
    }
  }
  release(r);
  return text;
}

static PyObject* record_bytes(PyObject* self, PyObject* unused) {
  size_t length;
  (void)unused;
  return text_form((RecordObject*)self, -1, &length);
}

static PyObject* record_repr(PyObject* self) {
  RecordObject* r = (RecordObject*)self;
  Py_ssize_t count = record_length(self);
  size_t length = 0;
  PyObject *text, *shown, *result;
  if (count < 0) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return NULL;
    PyErr_Clear();
    return PyUnicode_FromString("<kelocommon.Record, closed>");
  }
  text = text_form(r, REPR_BYTES, &length);
  if (text == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return NULL;
    PyErr_Clear();
    return PyUnicode_FromString("<kelocommon.Record, closed>");
  }
  shown = PyObject_Repr(text);
  Py_DECREF(text);
  if (shown == NULL) return NULL;
  result = PyUnicode_FromFormat("<kelocommon.Record of %zd %s: %U%s>", count,
                                count == 1 ? "entry" : "entries", shown,
                                length > REPR_BYTES ? "..." : "");
  Py_DECREF(shown);
  return result;
}

/* Equality as Mapping's: with any mapping holding the same entries. */
static PyObject* record_richcompare(PyObject* self, PyObject* other, int op) {
  PyObject *mine, *pairs, *theirs, *result;
  int equal;
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  equal = PyObject_IsInstance(other, mapping_class);
  if (equal < 0) return NULL;
  if (!equal) Py_RETURN_NOTIMPLEMENTED;
  pairs = entries((RecordObject*)self);
  if (pairs == NULL) return NULL;
  mine = PyDict_New();
  if (mine != NULL && PyDict_MergeFromSeq2(mine, pairs, 1) < 0) Py_CLEAR(mine);
  Py_DECREF(pairs);
  if (mine == NULL) return NULL;
  if (PyDict_CheckExact(other)) {
    Py_INCREF(other);
    theirs = other;
  } else {
    PyObject* items = PyObject_CallMethod(other, "items", NULL);
    theirs = items == NULL ? NULL
                           : PyObject_CallFunctionObjArgs(
                                 (PyObject*)&PyDict_Type, items, NULL);
    Py_XDECREF(items);
  }
  if (theirs == NULL) {
    Py_DECREF(mine);
    return NULL;
  }
  result = PyObject_RichCompare(mine, theirs, op);
  Py_DECREF(mine);
  Py_DECREF(theirs);
  return result;
}

/* -- changing ---------------------------------------------------------------
 */

static int record_setitem(PyObject* self, PyObject* key, PyObject* value) {
  Text k, v;
  kelo_record* handle;
  int result;
  if (value == NULL) { /* a record has no deletion of single keys */
    PyErr_SetString(PyExc_AttributeError, "__delitem__");
    return -1;
  }
  if (c_text_from(key, "key", &k) < 0) return -1;
  if (c_text_from(value, "value", &v) < 0) {
    text_done(&k);
    return -1;
  }
  handle = acquire((RecordObject*)self);
  result = handle == NULL ? -1 : 0;
  if (handle != NULL) {
    result = check(kelo_record_set(handle, k.data, v.data), "store an entry");
    release((RecordObject*)self);
  }
  text_done(&k);
  text_done(&v);
  return result < 0 ? -1 : 0;
}

static PyObject* record_parse(PyObject* self, PyObject* argument) {
  RecordObject* r = (RecordObject*)self;
  Text t;
  kelo_record* handle;
  int result;
  if (text_from(argument, "text", &t) < 0) return NULL;
  if (t.size > INT32_MAX) {
    text_done(&t);
    PyErr_SetString(PyExc_ValueError, "text longer than 2147483647 bytes");
    return NULL;
  }
  handle = acquire(r);
  if (handle == NULL) {
    text_done(&t);
    return NULL;
  }
  if (t.size >= PARSE_WITHOUT_GIL_BYTES) {
    /* The text is an immutable bytes that this call holds, and the use
       count keeps the handle: neither can go meanwhile. */
    Py_BEGIN_ALLOW_THREADS result =
        kelo_record_parse(handle, t.data, (int32_t)t.size);
    Py_END_ALLOW_THREADS
  } else {
    result = kelo_record_parse(handle, t.data, (int32_t)t.size);
  }
  release(r);
  text_done(&t);
  if (check(result, "store a parsed pair") < 0) return NULL;
  Py_RETURN_NONE;
}

static PyObject* record_clear(PyObject* self, PyObject* unused) {
  kelo_record* handle = acquire((RecordObject*)self);
  (void)unused;
  if (handle == NULL) return NULL;
  kelo_record_clear(handle);
  release((RecordObject*)self);
  Py_RETURN_NONE;
}

static PyObject* record_copy(PyObject* self, PyObject* unused) {
  kelo_record *handle = acquire((RecordObject*)self), *copied;
  (void)unused;
  if (handle == NULL) return NULL;
  copied = kelo_record_copy(handle);
  release((RecordObject*)self);
  return adopt(record_type, copied, "a copy of a record");
}

static PyObject* record_deepcopy(PyObject* self, PyObject* memo) {
  (void)memo;
  return record_copy(self, NULL);
}

static PyObject* record_reduce(PyObject* self, PyObject* unused) {
  PyObject* pairs = entries((RecordObject*)self);
  PyObject* result;
  (void)unused;
  if (pairs == NULL) return NULL;
  result = Py_BuildValue("O(N)", from_items, pairs);
  return result;
}

/* -- the type ------------------------------------------------------------- */

static PyMethodDef record_methods[] = {
    {"get", (PyCFunction)(void (*)(void))record_get,
     METH_VARARGS | METH_KEYWORDS,
     "The value stored under `key`, or `default` when it has no entry."},
    {"parse", record_parse, METH_O,
     "Empties the record, then stores every pair of the record text form in "
     "`text`."},
    {"clear", record_clear, METH_NOARGS, "Removes every entry."},
    {"copy", record_copy, METH_NOARGS,
     "A new record with a copy of every entry, sharing nothing."},
    {"__copy__", record_copy, METH_NOARGS, "copy.copy: as copy()."},
    {"__deepcopy__", record_deepcopy, METH_O, "copy.deepcopy: as copy()."},
    {"__reduce__", record_reduce, METH_NOARGS, "Pickles the entries."},
    {"__bytes__", record_bytes, METH_NOARGS,
     "The record text form: key=value; for each entry, CMD entries first."},
    {"keys", record_keys, METH_NOARGS,
     "A view of the keys of the live record."},
    {"items", record_items, METH_NOARGS,
     "A view of the (key, value) pairs of the live record, in key order."},
    {"values", record_values, METH_NOARGS,
     "A view of the values of the live record."},
    {"_entries", record_entries, METH_NOARGS,
     "Every (key, value) pair in key order, read in one visit."},
    {"close", record_close, METH_NOARGS,
     "Frees the record; every later call on it raises ValueError."},
    {"__enter__", record_enter, METH_NOARGS, "The record itself."},
    {"__exit__", record_exit, METH_VARARGS, "Closes the record."},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef record_getset[] = {
    {"closed", record_closed, NULL,
     "Whether close() was called (or a with block ended).", NULL},
    {"_handle", record_handle, NULL, "The library's handle, None once freed.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyMemberDef record_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(RecordObject, weakrefs),
     READONLY, NULL},
    {NULL, 0, 0, 0, NULL}};

static PyType_Slot record_slots[] = {
    {Py_tp_doc,
     "An ordered collection of keys and values, one value per key: keys and\n"
     "values are byte strings without zero bytes (str is taken as UTF-8)."},
    {Py_tp_new, record_new},
    {Py_tp_dealloc, record_dealloc},
    {Py_tp_repr, record_repr},
    {Py_tp_richcompare, record_richcompare},
    {Py_tp_iter, record_iter},
    {Py_tp_methods, record_methods},
    {Py_tp_getset, record_getset},
    {Py_tp_members, record_members},
    {Py_mp_length, record_length},
    {Py_mp_subscript, record_getitem},
    {Py_mp_ass_subscript, record_setitem},
    {Py_sq_contains, record_contains},
    {0, NULL}};

static PyType_Spec record_spec = {"kelocommon.Record", sizeof(RecordObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                                  record_slots};

/* -- str_to_time ---------------------------------------------------------- */

static PyObject* read_time(PyObject* text_object, PyObject* format_object) {
  PyObject *fields, *call;
  Text text, format = {NULL, 0, NULL};
  kelo_time_fields tm;
  int matched;
  if (c_text_from(text_object, "text", &text) < 0) return NULL;
  if (format_object != Py_None &&
      c_text_from(format_object, "format", &format) < 0) {
    text_done(&text);
    return NULL;
  }
  matched = kelo_str_to_time_fields(&tm, text.data, format.data);
  text_done(&text);
  text_done(&format);
  if (!matched) Py_RETURN_NONE;
  fields = Py_BuildValue("(iiiiii)", (int)tm.year + 1900, (int)tm.mon + 1,
                         (int)tm.mday, (int)tm.hour, (int)tm.min, (int)tm.sec);
  if (fields == NULL) return NULL;
  /* tuple.__new__(TimeFields, fields): the named tuple without its
     Python-level __new__. */
  call =
      PyObject_CallFunctionObjArgs(tuple_new, time_fields_class, fields, NULL);
  Py_DECREF(fields);
  return call;
}

static PyObject* str_to_time(PyObject* module, PyObject* args,
                             PyObject* kwargs) {
  static char* keywords[] = {"text", "format", NULL};
  PyObject *text_object, *format_object = Py_None;
  (void)module;
  if (kwargs == NULL && PyTuple_Size(args) == 1) {
    text_object = PyTuple_GetItem(args, 0);
  } else if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:str_to_time",
                                          keywords, &text_object,
                                          &format_object)) {
    return NULL;
  }
  return read_time(text_object, format_object);
}

static PyObject* str_to_time_fast(PyObject* module, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames == NULL && nargs == 1) return read_time(args[0], Py_None);
  if (kwnames == NULL && nargs == 2) return read_time(args[0], args[1]);
  return call_with_tuple(str_to_time, module, args, nargs, kwnames);
}

static PyObject* version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return PyUnicode_FromString(kelo_version());
}

static PyObject* set_hook(PyObject** hook, PyObject* callable) {
  PyObject* old = *hook;
  if (callable == Py_None) {
    *hook = NULL;
  } else {
    Py_INCREF(callable);
    *hook = callable;
  }
  Py_XDECREF(old);
  Py_RETURN_NONE;
}

static PyObject* set_free_hook(PyObject* module, PyObject* callable) {
  (void)module;
  return set_hook(&free_hook, callable);
}

static PyObject* set_walk_hook(PyObject* module, PyObject* callable) {
  (void)module;
  return set_hook(&walk_hook, callable);
}

static PyMethodDef module_methods[] = {
    {"str_to_time", (PyCFunction)(void (*)(void))str_to_time,
     METH_VARARGS | METH_KEYWORDS,
     "Reads `text` by `format`, byte by byte; None when it does not fit."},
    {"version", version, METH_NOARGS, "The version of the linked library."},
    {"_set_free_hook", set_free_hook, METH_O,
     "Test seam: called with each handle before it is freed (None: no call)."},
    {"_set_walk_hook", set_walk_hook, METH_O,
     "Test seam: called with the record inside each walk, while it is in use."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "kelocommon._native",
    "Record and str_to_time over the kelocommon library's C interface.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL};

static PyObject* attribute_of(const char* module_name, const char* name) {
  PyObject *module = PyImport_ImportModule(module_name), *value;
  if (module == NULL) return NULL;
  value = PyObject_GetAttrString(module, name);
  Py_DECREF(module);
  return value;
}

PyMODINIT_FUNC PyInit__native(void) {
  PyObject *module, *registered;
  if ((mapping_class = attribute_of("collections.abc", "Mapping")) == NULL ||
      (keys_view_class = attribute_of("collections.abc", "KeysView")) == NULL ||
      (items_view_class = attribute_of("kelocommon._shared", "ItemsView")) ==
          NULL ||
      (values_view_class = attribute_of("kelocommon._shared", "ValuesView")) ==
          NULL ||
      (time_fields_class = attribute_of("kelocommon._shared", "TimeFields")) ==
          NULL ||
      (from_items = attribute_of("kelocommon._shared", "from_items")) == NULL ||
      (tuple_new =
           PyObject_GetAttrString((PyObject*)&PyTuple_Type, "__new__")) == NULL)
    return NULL;
  if (fastcall()) {
    record_methods[0].ml_meth = (PyCFunction)(void (*)(void))record_get_fast;
    record_methods[0].ml_flags = STABLE_ABI_3_10_METH_FASTCALL | METH_KEYWORDS;
    module_methods[0].ml_meth = (PyCFunction)(void (*)(void))str_to_time_fast;
    module_methods[0].ml_flags = STABLE_ABI_3_10_METH_FASTCALL | METH_KEYWORDS;
  }
  record_type = (PyTypeObject*)PyType_FromSpec(&record_spec);
  if (record_type == NULL) return NULL;
  registered = PyObject_CallMethod(mapping_class, "register", "O",
                                   (PyObject*)record_type);
  if (registered == NULL) return NULL;
  Py_DECREF(registered);
  module = PyModule_Create(&module_def);
  if (module == NULL) return NULL;
#ifdef Py_GIL_DISABLED
  PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#endif
  Py_INCREF(record_type);
  if (PyModule_AddObject(module, "Record", (PyObject*)record_type) < 0 ||
      PyModule_AddIntConstant(module, "PARSE_WITHOUT_GIL_BYTES",
                              PARSE_WITHOUT_GIL_BYTES) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
