/* Python objects to values, and values to UBJSON through the library's writer, which picks
 * the encoding: narrowest integers, counted and typed containers, members in key order. */
#include <math.h>
#include <string.h>

#include "module.h"

typedef struct {
  qels_library *lib;
  PyObject *default_function; /* borrowed; null for none */
  unsigned depth;
} encoder;

static qels_prmtv *encode_value(encoder *e, PyObject *object);

static qels_prmtv *no_memory(void) {
  PyErr_NoMemory();
  return NULL;
}

static qels_prmtv *refuse(PyObject *object) {
  PyErr_Format(qelsc_py_encoder_exception, "Cannot encode item of type %s",
               Py_TYPE(object)->tp_name);
  return NULL;
}

/* A high-precision number of the text of str(object). */
static qels_prmtv *encode_number_text(encoder *e, PyObject *object) {
  PyObject *text = PyObject_Str(object);
  if (text == NULL) return NULL;
  Py_ssize_t length = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(text, &length);
  qels_prmtv *made = NULL;
  if (utf8 != NULL) {
    if ((uint64_t)length > UINT32_MAX ||
        qels_prmtv_hpn(e->lib, (uint32_t)length, utf8, &made) != QELS_OK)
      PyErr_Format(qelsc_py_encoder_exception, "Cannot encode %R as a high-precision number",
                   object);
  }
  Py_DECREF(text);
  return made;
}

static qels_prmtv *encode_int(encoder *e, PyObject *object) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow != 0) return encode_number_text(e, object);
  if (value == -1 && PyErr_Occurred()) return NULL;
  qels_prmtv *made = NULL;
  return qels_prmtv_int(e->lib, value, &made) == QELS_OK ? made : no_memory();
}

/* NaN and the infinities have no UBJSON number: they become null, as py-ubjson writes them. */
static qels_prmtv *encode_float(encoder *e, double value) {
  if (!isfinite(value)) return qels_prmtv_null();
  qels_prmtv *made = NULL;
  return qels_prmtv_float64(e->lib, value, &made) == QELS_OK ? made : no_memory();
}

static qels_prmtv *encode_decimal(encoder *e, PyObject *object) {
  PyObject *finite = PyObject_CallMethod(object, "is_finite", NULL);
  if (finite == NULL) return NULL;
  const int is_finite = PyObject_IsTrue(finite);
  Py_DECREF(finite);
  if (is_finite < 0) return NULL;
  return is_finite ? encode_number_text(e, object) : qels_prmtv_null();
}

static qels_prmtv *encode_str(encoder *e, PyObject *object) {
  Py_ssize_t length = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(object, &length);
  if (utf8 == NULL) return NULL;
  if ((uint64_t)length > UINT32_MAX) return refuse(object);
  qels_prmtv *made = NULL;
  return qels_prmtv_str(e->lib, (uint32_t)length, utf8, &made) == QELS_OK ? made : no_memory();
}

/* A buffer of numbers of one type (bytes, bytearray, array.array, a one-dimensional numpy
 * array): a typed array, copied once. 0 with *out set, 1 when the object is no such buffer,
 * -1 with an exception raised. */
static int encode_buffer(encoder *e, PyObject *object, qels_prmtv **out) {
  if (!PyObject_CheckBuffer(object)) return 1;
  Py_buffer buffer;
  if (PyObject_GetBuffer(object, &buffer, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    return 1;
  }
  const int type =
      buffer.ndim == 1 ? qelsc_py_numbers_type_of_format(buffer.format, buffer.itemsize) : -1;
  const Py_ssize_t count = type < 0 ? 0 : buffer.len / buffer.itemsize;
  int status = 1;
  if (type >= 0 && (uint64_t)count <= UINT32_MAX) {
    *out = qelsc_py_array_from_numbers(e->lib, (qels_prmtv_type)type, buffer.buf, (uint32_t)count);
    status = *out != NULL ? 0 : -1;
  }
  PyBuffer_Release(&buffer);
  return status;
}

static qels_prmtv *encode_sequence(encoder *e, PyObject *object) {
  PyObject *items = PySequence_Fast(object, "not a sequence");
  if (items == NULL) return NULL;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  qels_prmtv *array = NULL;
  if ((uint64_t)count > UINT32_MAX ||
      qels_prmtv_array_with_length(e->lib, (uint32_t)count, &array) != QELS_OK) {
    Py_DECREF(items);
    return (uint64_t)count > UINT32_MAX ? refuse(object) : no_memory();
  }
  /* A list is walked in place, and `default` may change it meanwhile: its length is read
   * again for every item, and each item is held while it is encoded. */
  for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(items); ++index) {
    PyObject *object_item = Py_NewRef(PySequence_Fast_GET_ITEM(items, index));
    qels_prmtv *item = encode_value(e, object_item);
    Py_DECREF(object_item);
    if (item == NULL || qels_prmtv_array_add_last(array, item) != QELS_OK) {
      if (item != NULL) no_memory();
      qels_prmtv_free(&item);
      qels_prmtv_free(&array);
      break;
    }
  }
  Py_DECREF(items);
  return array;
}

static qels_prmtv *encode_mapping(encoder *e, PyObject *object) {
  PyObject *members = PyMapping_Items(object);
  if (members == NULL) return NULL;
  const Py_ssize_t count = PyList_GET_SIZE(members);
  qels_prmtv *dict = NULL;
  if ((uint64_t)count > UINT32_MAX ||
      qels_prmtv_object_with_length(e->lib, (uint32_t)count, &dict) != QELS_OK) {
    Py_DECREF(members);
    return (uint64_t)count > UINT32_MAX ? refuse(object) : no_memory();
  }
  for (Py_ssize_t index = 0; index < count && dict != NULL; ++index) {
    PyObject *member = PyList_GET_ITEM(members, index);
    PyObject *key =
        PyTuple_Check(member) && PyTuple_GET_SIZE(member) == 2 ? PyTuple_GET_ITEM(member, 0) : NULL;
    if (key == NULL || !PyUnicode_Check(key)) {
      PyErr_SetString(qelsc_py_encoder_exception, "Mapping keys can only be strings");
      qels_prmtv_free(&dict);
      break;
    }
    Py_ssize_t key_length = 0;
    const char *key_text = PyUnicode_AsUTF8AndSize(key, &key_length);
    qels_prmtv *value = key_text == NULL ? NULL : encode_value(e, PyTuple_GET_ITEM(member, 1));
    if (value == NULL || (uint64_t)key_length > UINT32_MAX ||
        qels_prmtv_object_set(dict, (uint32_t)key_length, key_text, value) != QELS_OK) {
      if (value != NULL) refuse(key);
      qels_prmtv_free(&value);
      qels_prmtv_free(&dict);
    }
  }
  Py_DECREF(members);
  return dict;
}

/* Whatever `default` makes of an object nothing else takes. */
static qels_prmtv *encode_by_default(encoder *e, PyObject *object) {
  if (e->default_function == NULL) return refuse(object);
  PyObject *replacement = PyObject_CallOneArg(e->default_function, object);
  if (replacement == NULL) return NULL;
  qels_prmtv *made = replacement == object ? refuse(object) : encode_value(e, replacement);
  Py_DECREF(replacement);
  return made;
}

static qels_prmtv *encode_other(encoder *e, PyObject *object) {
  PyObject *decimal = Py_NewRef(qelsc_py_decimal_class);
  if (decimal == NULL) return NULL;
  const int is_decimal = PyObject_IsInstance(object, decimal);
  Py_DECREF(decimal);
  if (is_decimal < 0) return NULL;
  if (is_decimal) return encode_decimal(e, object);
  qels_prmtv *made = NULL;
  const int buffered = encode_buffer(e, object, &made);
  if (buffered <= 0) return made;
  if (PyDict_Check(object)) return encode_mapping(e, object);
  if (PyList_Check(object) || PyTuple_Check(object)) return encode_sequence(e, object);
  /* Numbers of other kinds, numpy's integer and float scalars among them (which also answer
   * to the mapping protocol, so they come first). */
  const int sequence = PySequence_Check(object);
  if (!sequence && PyIndex_Check(object)) {
    PyObject *index = PyNumber_Index(object);
    made = index == NULL ? NULL : encode_int(e, index);
    Py_XDECREF(index);
    return made;
  }
  PyNumberMethods *number = Py_TYPE(object)->tp_as_number;
  if (!sequence && number != NULL && number->nb_float != NULL) {
    const double value = PyFloat_AsDouble(object);
    return value == -1.0 && PyErr_Occurred() ? NULL : encode_float(e, value);
  }
  if (PyMapping_Check(object) && !sequence) return encode_mapping(e, object);
  if (sequence && !PyUnicode_Check(object)) return encode_sequence(e, object);
  return encode_by_default(e, object);
}

static qels_prmtv *encode_nested(encoder *e, PyObject *object,
                                 qels_prmtv *(*encode)(encoder *, PyObject *)) {
  if (++e->depth > QELSC_PY_MAX_DEPTH) {
    PyErr_SetString(PyExc_RecursionError, "object nested too deep (or circular) to encode");
    return NULL;
  }
  qels_prmtv *made = encode(e, object);
  --e->depth;
  return made;
}

static qels_prmtv *encode_value(encoder *e, PyObject *object) {
  if (object == Py_None) return qels_prmtv_null();
  if (object == Py_True) return qels_prmtv_true();
  if (object == Py_False) return qels_prmtv_false();
  if (PyLong_CheckExact(object)) return encode_int(e, object);
  if (PyFloat_CheckExact(object)) return encode_float(e, PyFloat_AS_DOUBLE(object));
  if (PyUnicode_Check(object)) return encode_str(e, object);
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object))
    return encode_nested(e, object, encode_sequence);
  if (PyDict_CheckExact(object)) return encode_nested(e, object, encode_mapping);
  if (PyLong_Check(object)) return encode_int(e, object);
  if (PyFloat_Check(object)) return encode_float(e, PyFloat_AS_DOUBLE(object));
  return encode_nested(e, object, encode_other);
}

typedef struct {
  qels_writer_context context;
  PyObject *written;
} bytes_sink;

static void keep_bytes(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
  bytes_sink *sink = (bytes_sink *)context;
  sink->written = PyBytes_FromStringAndSize((const char *)bytes, length);
}

static void release_nothing(qels_writer_context *context) { (void)context; }

static PyObject *write_value(qels_library *lib, const qels_prmtv *value) {
  bytes_sink sink = {{NULL, keep_bytes, NULL, release_nothing}, NULL};
  qels_writer *writer = NULL;
  if (qels_writer_new(lib, &writer, &sink.context) != QELS_OK) return PyErr_NoMemory();
  const qels_result written = qels_writer_write(writer, value);
  qels_writer_free(&writer);
  if (written != QELS_OK && sink.written == NULL)
    PyErr_SetString(qelsc_py_encoder_exception, "The writer refused the value (too long)");
  return sink.written;
}

PyObject *qelsc_py_encode(PyObject *object, PyObject *default_function) {
  encoder e = {qelsc_py_new_arena(), default_function == Py_None ? NULL : default_function, 0};
  if (e.lib == NULL) return NULL;
  qels_prmtv *value = encode_value(&e, object);
  PyObject *written = value == NULL ? NULL : write_value(e.lib, value);
  /* The arena context releases the value with itself, at once, without walking it. */
  qels_library_free(&e.lib);
  return written;
}
