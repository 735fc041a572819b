/* The module qelsc._qelsc: loadb, dumpb, the stream decoder and the two exceptions. The
 * package qelsc (qelsc/__init__.py) adds load, dump and iterload in Python. */
#include <string.h>

#include "module.h"

PyObject *qelsc_py_decoder_exception;
PyObject *qelsc_py_encoder_exception;
PyObject *qelsc_py_decimal_class;

static qels_library_builder *arena_builder;

void qelsc_py_raise_decoder(const char *message, Py_ssize_t length, long long position) {
  if (length < 0) length = (Py_ssize_t)strlen(message);
  PyObject *text = PyUnicode_DecodeUTF8(message, length, "replace");
  PyObject *where = position < 0 ? Py_NewRef(Py_None) : PyLong_FromLongLong(position);
  PyObject *error =
      text == NULL || where == NULL
          ? NULL
          : PyObject_CallFunctionObjArgs(qelsc_py_decoder_exception, text, where, NULL);
  if (error != NULL && PyObject_SetAttrString(error, "position", where) == 0)
    PyErr_SetObject(qelsc_py_decoder_exception, error);
  Py_XDECREF(error);
  Py_XDECREF(where);
  Py_XDECREF(text);
}

qels_library *qelsc_py_new_arena(void) {
  qels_library *lib = NULL;
  if (qels_library_builder_build(arena_builder, &lib) != QELS_OK) {
    PyErr_NoMemory();
    return NULL;
  }
  return lib;
}

PyObject *qelsc_py_import_attribute(PyObject **cache, const char *module, const char *attribute) {
  if (*cache == NULL) {
    PyObject *imported = PyImport_ImportModule(module);
    if (imported == NULL) return NULL;
    *cache = PyObject_GetAttrString(imported, attribute);
    Py_DECREF(imported);
    if (*cache == NULL) return NULL;
  }
  return Py_NewRef(*cache);
}

int qelsc_py_numbers_converter(PyObject *object, void *out) {
  static const char *const names[] = {"list", "array", "numpy"};
  if (PyUnicode_Check(object)) {
    for (int i = 0; i < 3; ++i) {
      if (PyUnicode_CompareWithASCIIString(object, names[i]) == 0) {
        *(qelsc_py_numbers *)out = (qelsc_py_numbers)i;
        return 1;
      }
    }
  }
  PyErr_Format(PyExc_ValueError, "numbers must be \"list\", \"array\" or \"numpy\", not %R",
               object);
  return 0;
}

static PyObject *loadb(PyObject *module, PyObject *args, PyObject *kwargs) {
  (void)module;
  static char *keywords[] = {"data",       "no_bytes",           "object_hook", "object_pairs_hook",
                             "numbers",    "max_depth",          "max_items",   "max_length",
                             "max_string", "intern_object_keys", NULL};
  Py_buffer data;
  int no_bytes = 0;
  PyObject *object_hook = Py_None, *object_pairs_hook = Py_None;
  qelsc_py_decode_options options = {0, QELSC_PY_NUMBERS_LIST, NULL, NULL};
  qelsc_py_limits limits = {QELSC_PY_DEFAULT_MAX_DEPTH, QELSC_PY_DEFAULT_MAX_ITEMS,
                            QELSC_PY_DEFAULT_MAX_LENGTH, QELSC_PY_DEFAULT_MAX_STRING};
  int intern_object_keys = 0; /* py-ubjson's: the keys of one document are shared anyway */
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$pOOO&kkkkp", keywords, &data, &no_bytes,
                                   &object_hook, &object_pairs_hook, qelsc_py_numbers_converter,
                                   &options.numbers, &limits.max_depth, &limits.max_items,
                                   &limits.max_length, &limits.max_string, &intern_object_keys))
    return NULL;
  (void)intern_object_keys;
  PyObject *made = NULL;
  if (qelsc_py_check_limits(&limits) == 0) {
    options.no_bytes = no_bytes;
    options.object_hook = object_hook == Py_None ? NULL : object_hook;
    options.object_pairs_hook = object_pairs_hook == Py_None ? NULL : object_pairs_hook;
    made = qelsc_py_loadb(data.buf, data.len, &limits, &options);
  }
  PyBuffer_Release(&data);
  return made;
}

static PyObject *dumpb(PyObject *module, PyObject *args, PyObject *kwargs) {
  (void)module;
  static char *keywords[] = {"obj", "sort_keys", "default", "container_count", "no_float32", NULL};
  PyObject *object = NULL, *default_function = Py_None;
  int sort_keys = 1, container_count = 0, no_float32 = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$pOpp", keywords, &object, &sort_keys,
                                   &default_function, &container_count, &no_float32))
    return NULL;
  /* The writer settles the forms: members in key order (the library's dictionaries have no
   * other), counts from three items on, floats as float64. py-ubjson's switches for them are
   * taken so that its callers run unchanged. */
  (void)sort_keys;
  (void)container_count;
  (void)no_float32;
  if (default_function != Py_None && !PyCallable_Check(default_function)) {
    PyErr_SetString(PyExc_TypeError, "default must be callable");
    return NULL;
  }
  return qelsc_py_encode(object, default_function);
}

static PyMethodDef methods[] = {
    {"loadb", (PyCFunction)(void (*)(void))loadb, METH_VARARGS | METH_KEYWORDS,
     "loadb(data, *, no_bytes=False, object_hook=None, object_pairs_hook=None, numbers='list', "
     "max_depth=1024, max_items=33554432, max_length=16777216, max_string=0, "
     "intern_object_keys=False)\n\n"
     "The first UBJSON value of a bytes-like object, as Python objects."},
    {"dumpb", (PyCFunction)(void (*)(void))dumpb, METH_VARARGS | METH_KEYWORDS,
     "dumpb(obj, *, sort_keys=True, default=None, container_count=False, no_float32=True) "
     "-> bytes\n\n"
     "The UBJSON encoding of obj, as the qelsc writer writes it."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "qelsc._qelsc",
    "UBJSON through the qelsc library (use the package qelsc).",
    -1,
    methods,
    NULL,
    NULL,
    NULL,
    NULL};

static PyObject *new_exception(const char *name, PyObject *base, const char *doc) {
  return PyErr_NewExceptionWithDoc(name, doc, base, NULL);
}

PyMODINIT_FUNC PyInit__qelsc(void) {
  if (arena_builder == NULL) {
    if (qels_library_builder_new(&arena_builder) != QELS_OK ||
        qels_library_builder_set_arena(arena_builder, QELS_TRUE) != QELS_OK)
      return PyErr_NoMemory();
  }
  if (qelsc_py_decoder_type_ready() != 0) return NULL;
  PyObject *decimal = qelsc_py_import_attribute(&qelsc_py_decimal_class, "decimal", "Decimal");
  if (decimal == NULL) return NULL;
  Py_DECREF(decimal);
  PyObject *module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  if (qelsc_py_decoder_exception == NULL)
    qelsc_py_decoder_exception =
        new_exception("qelsc.DecoderException", PyExc_ValueError,
                      "UBJSON that cannot be decoded; position is the offset of the byte "
                      "refused (None when the bytes were well-formed but not convertible).");
  if (qelsc_py_encoder_exception == NULL)
    qelsc_py_encoder_exception = new_exception("qelsc.EncoderException", PyExc_TypeError,
                                               "An object that cannot be encoded as UBJSON.");
  if (qelsc_py_decoder_exception == NULL || qelsc_py_encoder_exception == NULL ||
      PyModule_AddObjectRef(module, "DecoderException", qelsc_py_decoder_exception) != 0 ||
      PyModule_AddObjectRef(module, "EncoderException", qelsc_py_encoder_exception) != 0 ||
      PyModule_AddObjectRef(module, "StreamDecoder", (PyObject *)&qelsc_py_decoder_type) != 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
