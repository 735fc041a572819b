/* What the parts of the extension module share. The module turns UBJSON into Python objects
 * through the library's parser and values (decode.c, numbers.c, parse.c), and Python objects
 * into UBJSON through values and the library's writer (encode.c). Every call that reads or
 * writes a document makes its values in an arena context of its own and releases them all at
 * once with it. */
#ifndef QELSC_PYTHON_MODULE_H
#define QELSC_PYTHON_MODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <qelsc/qelsc.h>

/* The deepest nesting the module converts, either way: both conversions recurse on the C
 * stack once per level, and a value nested deeper raises RecursionError. It is the writer's own
 * limit, so that whatever dumpb converts the writer also writes. */
#define QELSC_PY_MAX_DEPTH QELS_WRITER_MAX_DEPTH

/* ---- module state (module.c) ---- */

/* The exception classes; DecoderException carries `position`. */
extern PyObject *qelsc_py_decoder_exception;
extern PyObject *qelsc_py_encoder_exception;

/* decimal.Decimal, imported with the module: an import while memory runs out can hang. */
extern PyObject *qelsc_py_decimal_class;

/* Raises DecoderException(message) with the given position (None when negative). */
void qelsc_py_raise_decoder(const char *message, Py_ssize_t length, long long position);

/* A new arena context, or null with MemoryError raised. */
qels_library *qelsc_py_new_arena(void);

/* The object of `attribute` in `module`, imported on first use and kept (a new reference). */
PyObject *qelsc_py_import_attribute(PyObject **cache, const char *module, const char *attribute);

/* ---- decoding (decode.c, numbers.c) ---- */

/* What loadb, load and iterload make of the typed numbers of a document. */
typedef enum {
  QELSC_PY_NUMBERS_LIST = 0,  /* a list of int or float, as py-ubjson */
  QELSC_PY_NUMBERS_ARRAY = 1, /* array.array */
  QELSC_PY_NUMBERS_NUMPY = 2  /* numpy.ndarray */
} qelsc_py_numbers;

typedef struct {
  int no_bytes;
  qelsc_py_numbers numbers;
  PyObject *object_hook;       /* borrowed; null for none */
  PyObject *object_pairs_hook; /* borrowed; null for none */
} qelsc_py_decode_options;

/* The converter of the `numbers` keyword ("list", "array" or "numpy") for PyArg_Parse*. */
int qelsc_py_numbers_converter(PyObject *object, void *out);

/* The Python object of a parsed value (a new reference), or null with an exception raised. */
PyObject *qelsc_py_decode(const qels_prmtv *value, const qelsc_py_decode_options *options);

/* The numbers of an array whose items are all of one numeric type, side by side in native
 * order: `items` holds `count` numbers of `type`. */
typedef struct {
  qels_prmtv_type type;
  const void *items;
  uint32_t count;
  void *owned; /* what numbers_release frees */
} qelsc_py_numbers_view;

/* 1 with the view filled when the array keeps numbers of one type, 0 when it does not, -1 with
 * MemoryError raised. A filled view is released with qelsc_py_numbers_release. */
int qelsc_py_numbers_view_of(const qels_prmtv *array, qelsc_py_numbers_view *view);
void qelsc_py_numbers_release(qelsc_py_numbers_view *view);

/* The Python object of a view: bytes, array.array or numpy.ndarray, as the options say (a new
 * reference), or NULL with an exception raised; Py_NotImplemented (a new reference) when the
 * options want a list. */
PyObject *qelsc_py_numbers_object(const qelsc_py_numbers_view *view,
                                  const qelsc_py_decode_options *options);

/* ---- encoding (encode.c, numbers.c) ---- */

/* An array value of `count` numbers of `type` read from `items` (native order), made through
 * `lib`, or null with MemoryError raised. */
qels_prmtv *qelsc_py_array_from_numbers(qels_library *lib, qels_prmtv_type type, const void *items,
                                        uint32_t count);

/* The item type of a buffer format (struct module syntax, native or explicit little-endian on a
 * little-endian machine) of `itemsize` bytes; -1 when it is no number type UBJSON has. */
int qelsc_py_numbers_type_of_format(const char *format, Py_ssize_t itemsize);

/* The UBJSON encoding of `object` (a new bytes object), or null with an exception raised. */
PyObject *qelsc_py_encode(PyObject *object, PyObject *default_function);

/* ---- parsing (parse.c) ---- */

/* The limits keyword arguments become these settings; 0 means no limit. */
typedef struct {
  unsigned long max_depth;
  unsigned long max_items;
  unsigned long max_length;
  unsigned long max_string;
} qelsc_py_limits;

/* The programs' defaults for input from outside. */
#define QELSC_PY_DEFAULT_MAX_DEPTH 1024ul
#define QELSC_PY_DEFAULT_MAX_ITEMS 33554432ul
#define QELSC_PY_DEFAULT_MAX_LENGTH 16777216ul
#define QELSC_PY_DEFAULT_MAX_STRING 0ul

/* 0 with the limits checked (each at most 2^32 - 1), -1 with ValueError raised. */
int qelsc_py_check_limits(const qelsc_py_limits *limits);

/* The first value of `length` bytes as a Python object, or null with an exception raised. */
PyObject *qelsc_py_loadb(const uint8_t *bytes, Py_ssize_t length, const qelsc_py_limits *limits,
                         const qelsc_py_decode_options *options);

/* The type of the stream decoder behind iterload; 0 when ready, -1 with an exception raised. */
extern PyTypeObject qelsc_py_decoder_type;
int qelsc_py_decoder_type_ready(void);

#endif
