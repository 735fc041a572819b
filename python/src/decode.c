/* Parsed values to Python objects, with the types py-ubjson gives each UBJSON type. */
#include <string.h>

#include "module.h"

/* Documents repeat their keys: every record of a list has the same few. A small cache of the
 * keys met in one document hands out the same str again instead of decoding the bytes anew,
 * which saves the decoding and the memory of every copy. */
#define KEY_CACHE_SLOTS 512u
#define KEY_CACHE_LONGEST 64u

typedef struct {
  const qelsc_py_decode_options *options;
  unsigned depth;
  PyObject *keys[KEY_CACHE_SLOTS]; /* owned references, or null */
} decoder;

static PyObject *decode_value(decoder *d, const qels_prmtv *value);

static void raise_unreadable(const char *what) {
  char message[96];
  int length = snprintf(message, sizeof message, "Failed to decode utf8: %s", what);
  qelsc_py_raise_decoder(message, length, -1);
}

/* Text of a string, key or number, handed to `make` from a buffer of its own. */
typedef PyObject *(*text_maker)(const char *text, Py_ssize_t length);

static PyObject *with_text(uint32_t length, qels_result (*copy)(const qels_prmtv *, char *),
                           const qels_prmtv *value, text_maker make) {
  char small[256];
  char *text = length <= sizeof small ? small : PyMem_Malloc(length);
  if (text == NULL) return PyErr_NoMemory();
  copy(value, text);
  PyObject *made = make(text, (Py_ssize_t)length);
  if (text != small) PyMem_Free(text);
  return made;
}

static PyObject *str_from_utf8(const char *text, Py_ssize_t length) {
  PyObject *str = PyUnicode_DecodeUTF8(text, length, NULL);
  if (str == NULL && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    raise_unreadable("string");
  }
  return str;
}

static PyObject *decimal_from_text(const char *text, Py_ssize_t length) {
  PyObject *decimal = Py_NewRef(qelsc_py_decimal_class);
  if (decimal == NULL) return NULL;
  PyObject *str = PyUnicode_FromStringAndSize(text, length);
  PyObject *made = str == NULL ? NULL : PyObject_CallOneArg(decimal, str);
  Py_XDECREF(str);
  Py_DECREF(decimal);
  return made;
}

static PyObject *decode_str(const qels_prmtv *value) {
  uint32_t length = 0;
  qels_prmtv_str_get_length(value, &length);
  return with_text(length, qels_prmtv_str_copy_text, value, str_from_utf8);
}

static PyObject *decode_hpn(const qels_prmtv *value) {
  uint32_t length = 0;
  qels_prmtv_hpn_get_length(value, &length);
  return with_text(length, qels_prmtv_hpn_copy_text, value, decimal_from_text);
}

static PyObject *decode_char(const qels_prmtv *value) {
  char c = 0;
  qels_prmtv_char_get(value, &c);
  if ((unsigned char)c >= 0x80) {
    raise_unreadable("char");
    return NULL;
  }
  return PyUnicode_FromStringAndSize(&c, 1);
}

static PyObject *decode_int(const qels_prmtv *value) {
  int64_t payload = 0;
  qels_prmtv_int_get(value, &payload);
  return PyLong_FromLongLong(payload);
}

static PyObject *decode_float(const qels_prmtv *value, qels_prmtv_type type) {
  if (type == QELS_TYPE_FLOAT32) {
    float payload = 0;
    qels_prmtv_float32_get(value, &payload);
    return PyFloat_FromDouble(payload);
  }
  double payload = 0;
  qels_prmtv_float64_get(value, &payload);
  return PyFloat_FromDouble(payload);
}

static PyObject *decode_list(decoder *d, const qels_prmtv *array, uint32_t length) {
  PyObject *list = PyList_New(length);
  if (list == NULL) return NULL;
  Py_ssize_t kept = 0;
  for (uint32_t index = 0; index < length; ++index) {
    qels_prmtv *item = NULL;
    qels_prmtv_array_get_at(array, index, &item);
    /* No-ops are padding between items, not items. */
    if (item->type == QELS_TYPE_NOOP) continue;
    PyObject *made = decode_value(d, item);
    if (made == NULL) {
      Py_SET_SIZE(list, kept);
      Py_DECREF(list);
      return NULL;
    }
    PyList_SET_ITEM(list, kept++, made);
  }
  Py_SET_SIZE(list, kept);
  return list;
}

/* Whether the numbers of the array, if it keeps them so, become one object rather than a list:
 * with numbers="array" or "numpy", and for uint8 numbers as bytes. */
static int wants_view(const qels_prmtv *array, const qelsc_py_decode_options *options) {
  if (options->numbers != QELSC_PY_NUMBERS_LIST) return 1;
  if (options->no_bytes) return 0;
  /* Only a typed uint8 array becomes bytes; the view tells without making a record of an item
   * (which would end the packed form). */
  qelsc_py_numbers_view view;
  const int viewed = qelsc_py_numbers_view_of(array, &view);
  if (viewed == 1) qelsc_py_numbers_release(&view);
  return viewed == 1 && view.type == QELS_TYPE_UINT8;
}

static PyObject *decode_array(decoder *d, const qels_prmtv *array) {
  uint32_t length = 0;
  qels_prmtv_array_get_length(array, &length);
  qelsc_py_numbers_view view;
  const int viewed =
      length == 0 || !wants_view(array, d->options) ? 0 : qelsc_py_numbers_view_of(array, &view);
  if (viewed < 0) return NULL;
  if (viewed > 0) {
    PyObject *made = qelsc_py_numbers_object(&view, d->options);
    qelsc_py_numbers_release(&view);
    if (made != Py_NotImplemented) return made;
    Py_DECREF(made);
  }
  return decode_list(d, array, length);
}

static uint32_t key_slot(const char *key, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ (unsigned char)key[i]) * 16777619u;
  return (hash ^ (hash >> 15)) % KEY_CACHE_SLOTS;
}

/* The str of a key: from the cache when the same bytes were met before. */
static PyObject *decode_key(decoder *d, const char *key, uint32_t length) {
  if (length > KEY_CACHE_LONGEST) return str_from_utf8(key, length);
  const uint32_t slot = key_slot(key, length);
  PyObject *cached = d->keys[slot];
  if (cached != NULL) {
    Py_ssize_t cached_length = 0;
    const char *cached_text = PyUnicode_AsUTF8AndSize(cached, &cached_length);
    if (cached_text != NULL && cached_length == (Py_ssize_t)length &&
        memcmp(cached_text, key, length) == 0) {
      Py_INCREF(cached);
      return cached;
    }
  }
  PyObject *made = str_from_utf8(key, length);
  if (made == NULL) return NULL;
  Py_XSETREF(d->keys[slot], Py_NewRef(made));
  return made;
}

/* Each member in the dictionary's order, handed to `take` with its key and value (stolen). */
typedef int (*member_taker)(PyObject *target, PyObject *key, PyObject *value);

static int take_into_dict(PyObject *dict, PyObject *key, PyObject *value) {
  const int stored = PyDict_SetItem(dict, key, value);
  Py_DECREF(key);
  Py_DECREF(value);
  return stored;
}

static int take_into_pairs(PyObject *list, PyObject *key, PyObject *value) {
  PyObject *pair = PyTuple_New(2);
  if (pair == NULL) {
    Py_DECREF(key);
    Py_DECREF(value);
    return -1;
  }
  PyTuple_SET_ITEM(pair, 0, key);
  PyTuple_SET_ITEM(pair, 1, value);
  const int stored = PyList_Append(list, pair);
  Py_DECREF(pair);
  return stored;
}

static int decode_members(decoder *d, const qels_prmtv *object, PyObject *target,
                          member_taker take) {
  qels_object_iterator *iterator = NULL;
  if (qels_prmtv_object_iterate(object, &iterator) != QELS_OK) {
    PyErr_NoMemory();
    return -1;
  }
  char small[256];
  char *key = small;
  uint32_t room = sizeof small;
  int status = 0;
  while (status == 0 && qels_object_iterator_next(iterator) == QELS_OK) {
    uint32_t length = 0;
    qels_prmtv *member = NULL;
    qels_object_iterator_get_key_length(iterator, &length);
    qels_object_iterator_get_value(iterator, &member);
    if (length > room) {
      char *larger = PyMem_Malloc(length);
      if (larger == NULL) {
        PyErr_NoMemory();
        status = -1;
        break;
      }
      if (key != small) PyMem_Free(key);
      key = larger;
      room = length;
    }
    qels_object_iterator_copy_key(iterator, key);
    PyObject *name = decode_key(d, key, length);
    PyObject *made = name == NULL ? NULL : decode_value(d, member);
    if (made == NULL) {
      Py_XDECREF(name);
      status = -1;
    } else {
      status = take(target, name, made);
    }
  }
  if (key != small) PyMem_Free(key);
  qels_object_iterator_free(&iterator);
  return status;
}

static PyObject *decode_object(decoder *d, const qels_prmtv *object) {
  const qelsc_py_decode_options *options = d->options;
  const int pairs = options->object_pairs_hook != NULL;
  PyObject *target = pairs ? PyList_New(0) : PyDict_New();
  if (target == NULL) return NULL;
  if (decode_members(d, object, target, pairs ? take_into_pairs : take_into_dict) != 0) {
    Py_DECREF(target);
    return NULL;
  }
  PyObject *hook = pairs ? options->object_pairs_hook : options->object_hook;
  if (hook == NULL) return target;
  PyObject *made = PyObject_CallOneArg(hook, target);
  Py_DECREF(target);
  return made;
}

static PyObject *decode_container(decoder *d, const qels_prmtv *value) {
  if (++d->depth > QELSC_PY_MAX_DEPTH) {
    PyErr_SetString(PyExc_RecursionError, "UBJSON nested too deep to convert");
    return NULL;
  }
  PyObject *made =
      value->type == QELS_TYPE_ARRAY ? decode_array(d, value) : decode_object(d, value);
  --d->depth;
  return made;
}

static PyObject *decode_value(decoder *d, const qels_prmtv *value) {
  switch (value->type) {
    case QELS_TYPE_NULL:
      Py_RETURN_NONE;
    case QELS_TYPE_TRUE:
      Py_RETURN_TRUE;
    case QELS_TYPE_FALSE:
      Py_RETURN_FALSE;
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
    case QELS_TYPE_INT16:
    case QELS_TYPE_INT32:
    case QELS_TYPE_INT64:
      return decode_int(value);
    case QELS_TYPE_FLOAT32:
    case QELS_TYPE_FLOAT64:
      return decode_float(value, value->type);
    case QELS_TYPE_HPN:
      return decode_hpn(value);
    case QELS_TYPE_CHAR:
      return decode_char(value);
    case QELS_TYPE_STR:
      return decode_str(value);
    case QELS_TYPE_ARRAY:
    case QELS_TYPE_OBJECT:
      return decode_container(d, value);
    case QELS_TYPE_NOOP:
    default:
      qelsc_py_raise_decoder("No-op where a value must stand", -1, -1);
      return NULL;
  }
}

PyObject *qelsc_py_decode(const qels_prmtv *value, const qelsc_py_decode_options *options) {
  decoder *d = PyMem_Calloc(1, sizeof *d);
  if (d == NULL) return PyErr_NoMemory();
  d->options = options;
  PyObject *made = decode_value(d, value);
  for (unsigned slot = 0; slot < KEY_CACHE_SLOTS; ++slot) Py_XDECREF(d->keys[slot]);
  PyMem_Free(d);
  return made;
}
