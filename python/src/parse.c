/* The parser behind loadb and iterload: settings from the limits, the first value of a
 * document, and a stream decoder that yields every top-level value as its last byte arrives. */
#include <string.h>

#include "module.h"

/* Parsing runs without the interpreter lock from this many bytes on, so that other threads
 * (a Dask worker's, say) go on meanwhile; below it taking the lock back costs more than it
 * gives. */
#define PARSE_UNLOCKED_FROM 65536

/* Bytes handed to one qels_parser_parse call, whose length is 32 bits. */
#define PARSE_CHUNK 0x40000000u

int qelsc_py_check_limits(const qelsc_py_limits *limits) {
  const unsigned long values[] = {limits->max_depth, limits->max_items, limits->max_length,
                                  limits->max_string};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    if (values[i] > UINT32_MAX) {
      PyErr_SetString(PyExc_ValueError, "a limit must be at most 4294967295 (0 for none)");
      return -1;
    }
  }
  return 0;
}

static qels_parser_settings settings_of(const qelsc_py_limits *limits) {
  qels_parser_settings settings;
  memset(&settings, 0, sizeof settings);
  settings.limit_recursion_level = (uint32_t)limits->max_depth;
  settings.limit_total_items = (uint32_t)limits->max_items;
  settings.limit_container_length = (uint32_t)limits->max_length;
  settings.limit_string_length = (uint32_t)limits->max_string;
  settings.accept_int64_lengths = QELS_TRUE;
  return settings;
}

/* What the parser's callbacks fill: the values delivered (in order) and the first message. */
typedef struct {
  qels_parser_context context;
  qels_prmtv **values;
  size_t count;
  size_t room;
  int out_of_memory;
  int failed;
  char message[256];
  Py_ssize_t message_length;
} collector;

static void collect_value(qels_parser_context *context, qels_prmtv *value) {
  collector *c = (collector *)context;
  if (value->type == QELS_TYPE_NOOP) return; /* keep-alive between values */
  if (c->count == c->room) {
    const size_t room = c->room == 0 ? 4 : c->room * 2;
    qels_prmtv **larger = PyMem_RawRealloc(c->values, room * sizeof *larger);
    if (larger == NULL) {
      c->out_of_memory = 1;
      qels_prmtv_free(&value);
      return;
    }
    c->values = larger;
    c->room = room;
  }
  c->values[c->count++] = value;
}

static void collect_error(qels_parser_context *context, qels_parser_error *error) {
  collector *c = (collector *)context;
  if (c->failed) return;
  c->failed = 1;
  uint32_t length = error->message_length;
  if (length >= sizeof c->message) length = sizeof c->message - 1;
  memcpy(c->message, error->message_text, length);
  c->message_length = length;
}

static void release_nothing(qels_parser_context *context) { (void)context; }

static void collector_init(collector *c) {
  memset(c, 0, sizeof *c);
  c->context.userdata = c;
  c->context.parsed = collect_value;
  c->context.error = collect_error;
  c->context.free = release_nothing;
}

static void collector_drop_values(collector *c, size_t from) {
  for (size_t i = from; i < c->count; ++i) qels_prmtv_free(&c->values[i]);
  c->count = from < c->count ? from : c->count;
}

static void collector_release(collector *c) {
  collector_drop_values(c, 0);
  PyMem_RawFree(c->values);
  c->values = NULL;
  c->room = 0;
}

/* Feeds the bytes, in pieces of at most PARSE_CHUNK, until the first error. */
static qels_result feed(qels_parser *parser, const uint8_t *bytes, Py_ssize_t length) {
  qels_result result = QELS_OK;
  PyThreadState *unlocked = length >= PARSE_UNLOCKED_FROM ? PyEval_SaveThread() : NULL;
  while (result == QELS_OK && length > 0) {
    const uint32_t piece = (size_t)length > PARSE_CHUNK ? PARSE_CHUNK : (uint32_t)length;
    result = qels_parser_parse(parser, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  if (unlocked != NULL) PyEval_RestoreThread(unlocked);
  return result;
}

static void raise_parser_error(const collector *c, const qels_parser *parser) {
  if (c->out_of_memory) {
    PyErr_NoMemory();
    return;
  }
  uint64_t offset = 0;
  qels_parser_get_offset(parser, &offset);
  qelsc_py_raise_decoder(c->message, c->message_length, (long long)offset);
}

PyObject *qelsc_py_loadb(const uint8_t *bytes, Py_ssize_t length, const qelsc_py_limits *limits,
                         const qelsc_py_decode_options *options) {
  qels_library *lib = qelsc_py_new_arena();
  if (lib == NULL) return NULL;
  const qels_parser_settings settings = settings_of(limits);
  collector c;
  collector_init(&c);
  qels_parser *parser = NULL;
  PyObject *made = NULL;
  if (qels_parser_new(lib, &settings, &c.context, &parser) != QELS_OK) {
    PyErr_NoMemory();
  } else {
    /* Only the first value counts, as in py-ubjson: whatever follows it is not an error. */
    const qels_result parsed = feed(parser, bytes, length);
    const qels_result finished = parsed == QELS_OK ? qels_parser_finish(parser) : QELS_ERROR;
    if (c.count > 0 && !c.out_of_memory) {
      made = qelsc_py_decode(c.values[0], options);
    } else if (finished != QELS_OK || c.out_of_memory) {
      raise_parser_error(&c, parser);
    } else {
      qelsc_py_raise_decoder("Insufficient input: no value", -1, (long long)length);
    }
    qels_parser_free(&parser);
  }
  /* The arena context releases the values with itself, at once, without walking them. */
  c.count = 0;
  collector_release(&c);
  qels_library_free(&lib);
  return made;
}

/* ---- the stream decoder ---------------------------------------------------------------- */

typedef struct {
  PyObject_HEAD qels_library *lib;
  qels_parser *parser;
  qels_parser_settings settings;
  collector c;
  qelsc_py_decode_options options;
  PyObject *object_hook;
  PyObject *object_pairs_hook;
  int broken;
  /* Set while a call works on the parser: another thread may run while parsing has dropped the
   * interpreter lock, and a hook may call back while values are converted. */
  int busy;
} stream_decoder;

static void decoder_release(stream_decoder *self) {
  if (self->parser != NULL) qels_parser_free(&self->parser);
  collector_release(&self->c);
  if (self->lib != NULL) qels_library_free(&self->lib);
}

static int refuse_busy(const stream_decoder *self) {
  if (!self->busy) return 0;
  PyErr_SetString(PyExc_RuntimeError, "the decoder is in use by another call");
  return -1;
}

static int decoder_init(stream_decoder *self, PyObject *args, PyObject *kwargs) {
  if (refuse_busy(self) != 0) return -1;
  static char *keywords[] = {"no_bytes",   "object_hook", "object_pairs_hook",
                             "numbers",    "max_depth",   "max_items",
                             "max_length", "max_string",  NULL};
  int no_bytes = 0;
  qelsc_py_numbers numbers = QELSC_PY_NUMBERS_LIST;
  PyObject *object_hook = Py_None, *object_pairs_hook = Py_None;
  qelsc_py_limits limits = {QELSC_PY_DEFAULT_MAX_DEPTH, QELSC_PY_DEFAULT_MAX_ITEMS,
                            QELSC_PY_DEFAULT_MAX_LENGTH, QELSC_PY_DEFAULT_MAX_STRING};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$pOOO&kkkk", keywords, &no_bytes, &object_hook,
                                   &object_pairs_hook, qelsc_py_numbers_converter, &numbers,
                                   &limits.max_depth, &limits.max_items, &limits.max_length,
                                   &limits.max_string))
    return -1;
  if (qelsc_py_check_limits(&limits) != 0) return -1;
  decoder_release(self);
  Py_XSETREF(self->object_hook, object_hook == Py_None ? NULL : Py_NewRef(object_hook));
  Py_XSETREF(self->object_pairs_hook,
             object_pairs_hook == Py_None ? NULL : Py_NewRef(object_pairs_hook));
  self->options.no_bytes = no_bytes;
  self->options.numbers = numbers;
  self->options.object_hook = self->object_hook;
  self->options.object_pairs_hook = self->object_pairs_hook;
  self->settings = settings_of(&limits);
  self->broken = 0;
  collector_init(&self->c);
  self->lib = qelsc_py_new_arena();
  if (self->lib == NULL) return -1;
  if (qels_parser_new(self->lib, &self->settings, &self->c.context, &self->parser) != QELS_OK) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

static void decoder_dealloc(stream_decoder *self) {
  decoder_release(self);
  Py_XDECREF(self->object_hook);
  Py_XDECREF(self->object_pairs_hook);
  Py_TYPE(self)->tp_free((PyObject *)self);
}

/* The values completed so far, as a list, each value released once converted. */
static PyObject *take_values(stream_decoder *self) {
  PyObject *list = PyList_New(0);
  size_t index = 0;
  for (; list != NULL && index < self->c.count; ++index) {
    PyObject *made = qelsc_py_decode(self->c.values[index], &self->options);
    qels_prmtv_free(&self->c.values[index]);
    if (made == NULL || PyList_Append(list, made) != 0) Py_CLEAR(list);
    Py_XDECREF(made);
  }
  for (; index < self->c.count; ++index) qels_prmtv_free(&self->c.values[index]);
  self->c.count = 0;
  return list;
}

static int decoder_usable(stream_decoder *self) {
  if (self->parser == NULL || self->broken) {
    PyErr_SetString(PyExc_ValueError, "the decoder has failed or is not initialised");
    return 0;
  }
  return 1;
}

/* Values completed before a failure are still given; the failure comes with the next call. */
static PyObject *values_or_failure(stream_decoder *self, qels_result result) {
  if (result != QELS_OK || self->c.out_of_memory) {
    self->broken = 1;
    collector_drop_values(&self->c, 0);
    raise_parser_error(&self->c, self->parser);
    return NULL;
  }
  return take_values(self);
}

static PyObject *decoder_feed(stream_decoder *self, PyObject *data) {
  if (refuse_busy(self) != 0 || !decoder_usable(self)) return NULL;
  Py_buffer buffer;
  if (PyObject_GetBuffer(data, &buffer, PyBUF_SIMPLE) != 0) return NULL;
  self->busy = 1;
  const qels_result result = feed(self->parser, buffer.buf, buffer.len);
  PyBuffer_Release(&buffer);
  PyObject *values = values_or_failure(self, result);
  self->busy = 0;
  return values;
}

static PyObject *decoder_finish(stream_decoder *self, PyObject *unused) {
  (void)unused;
  if (refuse_busy(self) != 0 || !decoder_usable(self)) return NULL;
  self->busy = 1;
  PyObject *values = values_or_failure(self, qels_parser_finish(self->parser));
  self->busy = 0;
  return values;
}

static PyMethodDef decoder_methods[] = {
    {"feed", (PyCFunction)decoder_feed, METH_O,
     "feed(data) -> list: the values whose last byte is in data, in order."},
    {"finish", (PyCFunction)decoder_finish, METH_NOARGS,
     "finish() -> list: checks that the stream ended between two values (empty list)."},
    {NULL, NULL, 0, NULL}};

PyTypeObject qelsc_py_decoder_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "qelsc.StreamDecoder",
    .tp_basicsize = sizeof(stream_decoder),
    .tp_dealloc = (destructor)decoder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "StreamDecoder(*, no_bytes=False, object_hook=None, object_pairs_hook=None, "
        "numbers, max_depth, max_items, max_length, max_string)\n\n"
        "Takes a UBJSON stream in chunks cut anywhere; feed() returns the top-level values "
        "completed by each chunk.",
    .tp_methods = decoder_methods,
    .tp_init = (initproc)decoder_init,
    .tp_new = PyType_GenericNew,
};

int qelsc_py_decoder_type_ready(void) { return PyType_Ready(&qelsc_py_decoder_type); }
