/* Arrays of numbers of one type: read into one native buffer for bytes, array.array and
 * numpy.ndarray, and written from one. Everything of the kind goes through
 * qelsc_py_numbers_view_of on the reading side and qelsc_py_array_from_numbers on the writing
 * side, so that these two alone know how the library keeps such numbers. */
#include <string.h>

#include "module.h"

static PyObject *array_class;
static PyObject *numpy_empty;

/* Bytes per number of each numeric type; 0 for the others. */
static size_t width_of(qels_prmtv_type type) {
  switch (type) {
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
      return 1;
    case QELS_TYPE_INT16:
      return 2;
    case QELS_TYPE_INT32:
    case QELS_TYPE_FLOAT32:
      return 4;
    case QELS_TYPE_INT64:
    case QELS_TYPE_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

static void read_number(const qels_prmtv *item, qels_prmtv_type type, char *out) {
  switch (type) {
    case QELS_TYPE_INT8:
      qels_prmtv_int8_get(item, (int8_t *)out);
      break;
    case QELS_TYPE_UINT8:
      qels_prmtv_uint8_get(item, (uint8_t *)out);
      break;
    case QELS_TYPE_INT16:
      qels_prmtv_int16_get(item, (int16_t *)out);
      break;
    case QELS_TYPE_INT32:
      qels_prmtv_int32_get(item, (int32_t *)out);
      break;
    case QELS_TYPE_INT64:
      qels_prmtv_int64_get(item, (int64_t *)out);
      break;
    case QELS_TYPE_FLOAT32:
      qels_prmtv_float32_get(item, (float *)out);
      break;
    default:
      qels_prmtv_float64_get(item, (double *)out);
      break;
  }
}

static qels_result make_number(qels_library *lib, qels_prmtv_type type, const char *in,
                               qels_prmtv **out) {
  switch (type) {
    case QELS_TYPE_INT8: {
      int8_t v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_int8(lib, v, out);
    }
    case QELS_TYPE_UINT8:
      return qels_prmtv_uint8(lib, (uint8_t)*in, out);
    case QELS_TYPE_INT16: {
      int16_t v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_int16(lib, v, out);
    }
    case QELS_TYPE_INT32: {
      int32_t v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_int32(lib, v, out);
    }
    case QELS_TYPE_INT64: {
      int64_t v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_int64(lib, v, out);
    }
    case QELS_TYPE_FLOAT32: {
      float v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_float32(lib, v, out);
    }
    default: {
      double v;
      memcpy(&v, in, sizeof v);
      return qels_prmtv_float64(lib, v, out);
    }
  }
}

int qelsc_py_numbers_view_of(const qels_prmtv *array, qelsc_py_numbers_view *view) {
  uint32_t count = 0;
  qels_prmtv *first = NULL;
  if (qels_prmtv_array_get_length(array, &count) != QELS_OK || count == 0 ||
      qels_prmtv_array_get_first(array, &first) != QELS_OK)
    return 0;
  const qels_prmtv_type type = first->type;
  const size_t width = width_of(type);
  if (width == 0) return 0;
  for (uint32_t index = 1; index < count; ++index) {
    qels_prmtv *item = NULL;
    qels_prmtv_array_get_at(array, index, &item);
    if (item->type != type) return 0;
  }
  char *items = PyMem_Malloc((size_t)count * width);
  if (items == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  for (uint32_t index = 0; index < count; ++index) {
    qels_prmtv *item = NULL;
    qels_prmtv_array_get_at(array, index, &item);
    read_number(item, type, items + (size_t)index * width);
  }
  view->type = type;
  view->items = items;
  view->count = count;
  view->owned = items;
  return 1;
}

void qelsc_py_numbers_release(qelsc_py_numbers_view *view) {
  PyMem_Free(view->owned);
  view->owned = NULL;
}

qels_prmtv *qelsc_py_array_from_numbers(qels_library *lib, qels_prmtv_type type, const void *items,
                                        uint32_t count) {
  const size_t width = width_of(type);
  qels_prmtv *array = NULL;
  if (qels_prmtv_array_with_length_and_type(lib, type, count, &array) != QELS_OK) {
    PyErr_NoMemory();
    return NULL;
  }
  for (uint32_t index = 0; index < count; ++index) {
    qels_prmtv *item = NULL;
    if (make_number(lib, type, (const char *)items + (size_t)index * width, &item) != QELS_OK ||
        qels_prmtv_array_add_last(array, item) != QELS_OK) {
      qels_prmtv_free(&item);
      qels_prmtv_free(&array);
      PyErr_NoMemory();
      return NULL;
    }
  }
  return array;
}

/* array.array type codes and numpy dtype names of the numeric types, by type. */
static const char *array_code_of(qels_prmtv_type type) {
  switch (type) {
    case QELS_TYPE_INT8:
      return "b";
    case QELS_TYPE_UINT8:
      return "B";
    case QELS_TYPE_INT16:
      return "h";
    case QELS_TYPE_INT32:
      return "i";
    case QELS_TYPE_INT64:
      return "q";
    case QELS_TYPE_FLOAT32:
      return "f";
    default:
      return "d";
  }
}

static const char *dtype_of(qels_prmtv_type type) {
  switch (type) {
    case QELS_TYPE_INT8:
      return "int8";
    case QELS_TYPE_UINT8:
      return "uint8";
    case QELS_TYPE_INT16:
      return "int16";
    case QELS_TYPE_INT32:
      return "int32";
    case QELS_TYPE_INT64:
      return "int64";
    case QELS_TYPE_FLOAT32:
      return "float32";
    default:
      return "float64";
  }
}

/* Copies the view's numbers into `made`, a new writable object whose buffer holds exactly as
 * many bytes; `made` is stolen. */
static PyObject *filled(PyObject *made, const qelsc_py_numbers_view *view) {
  if (made == NULL) return NULL;
  Py_buffer buffer;
  if (PyObject_GetBuffer(made, &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
    Py_DECREF(made);
    return NULL;
  }
  const size_t size = (size_t)view->count * width_of(view->type);
  const int fits = (size_t)buffer.len == size;
  if (fits) memcpy(buffer.buf, view->items, size);
  PyBuffer_Release(&buffer);
  if (!fits) {
    Py_DECREF(made);
    PyErr_SetString(PyExc_SystemError, "array of unexpected size");
    return NULL;
  }
  return made;
}

static PyObject *as_array(const qelsc_py_numbers_view *view) {
  PyObject *array = qelsc_py_import_attribute(&array_class, "array", "array");
  if (array == NULL) return NULL;
  PyObject *made = PyObject_CallFunction(array, "s", array_code_of(view->type));
  Py_DECREF(array);
  if (made == NULL) return NULL;
  /* frombytes over a view of the numbers: the one copy, and no work per item. */
  PyObject *numbers = PyMemoryView_FromMemory(
      (char *)view->items, (Py_ssize_t)((size_t)view->count * width_of(view->type)), PyBUF_READ);
  PyObject *done = numbers == NULL ? NULL : PyObject_CallMethod(made, "frombytes", "O", numbers);
  Py_XDECREF(numbers);
  if (done == NULL) {
    Py_DECREF(made);
    return NULL;
  }
  Py_DECREF(done);
  return made;
}

static PyObject *as_numpy(const qelsc_py_numbers_view *view) {
  PyObject *empty = qelsc_py_import_attribute(&numpy_empty, "numpy", "empty");
  if (empty == NULL) return NULL;
  PyObject *made =
      PyObject_CallFunction(empty, "Is", (unsigned int)view->count, dtype_of(view->type));
  Py_DECREF(empty);
  return filled(made, view);
}

PyObject *qelsc_py_numbers_object(const qelsc_py_numbers_view *view,
                                  const qelsc_py_decode_options *options) {
  if (view->type == QELS_TYPE_UINT8 && !options->no_bytes)
    return PyBytes_FromStringAndSize(view->items, (Py_ssize_t)view->count);
  switch (options->numbers) {
    case QELSC_PY_NUMBERS_ARRAY:
      return as_array(view);
    case QELSC_PY_NUMBERS_NUMPY:
      return as_numpy(view);
    default:
      Py_RETURN_NOTIMPLEMENTED;
  }
}

int qelsc_py_numbers_type_of_format(const char *format, Py_ssize_t itemsize) {
  if (format == NULL) format = "B";
  /* Native order, or little-endian spelled out, on a little-endian machine. */
  if (*format == '@' || *format == '=') ++format;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (*format == '<') ++format;
#endif
  if (format[0] == '\0' || format[1] != '\0') return -1;
  const int is_float = format[0] == 'f' || format[0] == 'd';
  const int is_signed = strchr("bhilq", format[0]) != NULL;
  const int is_unsigned = format[0] == 'B';
  if (!is_float && !is_signed && !is_unsigned) return -1;
  if (is_float) return itemsize == 4 ? QELS_TYPE_FLOAT32 : itemsize == 8 ? QELS_TYPE_FLOAT64 : -1;
  if (is_unsigned) return itemsize == 1 ? QELS_TYPE_UINT8 : -1;
  switch (itemsize) {
    case 1:
      return QELS_TYPE_INT8;
    case 2:
      return QELS_TYPE_INT16;
    case 4:
      return QELS_TYPE_INT32;
    case 8:
      return QELS_TYPE_INT64;
    default:
      return -1;
  }
}
