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



int qelsc_py_numbers_view_of(const qels_prmtv *array, qelsc_py_numbers_view *view) {
  /* A typed array of fixed-size numbers as the parser keeps it: the numbers are lent, with no
   * copy and no record per number. Any other array (one with records, whatever they hold) is
   * a list, as py-ubjson reads an array that is not typed. */
  qels_prmtv_type type = QELS_TYPE_NULL;
  const void *items = NULL;
  uint32_t count = 0;
  if (qels_prmtv_array_numbers(array, &type, &items, &count) != QELS_OK) return 0;
  view->type = type;
  view->items = items;
  view->count = count;
  view->owned = NULL;
  return 1;
}

void qelsc_py_numbers_release(qelsc_py_numbers_view *view) {
  PyMem_Free(view->owned);
  view->owned = NULL;
}

qels_prmtv *qelsc_py_array_from_numbers(qels_library *lib, qels_prmtv_type type, const void *items,
                                        uint32_t count) {
  /* One copy of the numbers into a packed array, which the writer writes as a typed array. */
  qels_prmtv *array = NULL;
  if (qels_prmtv_array_of_numbers(lib, type, items, count, &array) != QELS_OK) {
    PyErr_NoMemory();
    return NULL;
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
