#ifndef QELSC_TOOLS_QELS2JS_COMPACT_DICT_HPP
#define QELSC_TOOLS_QELS2JS_COMPACT_DICT_HPP

// The dictionary glue that qels2js parses objects into: the list dictionary's key order and
// its answers, in a third of its memory or less. The list dictionary gives every member a
// block of its own with four pointers and its key; here a member is 16 bytes in one array,
// its key in one buffer of the dictionary's keys. Members that arrive ascending (as the
// library writes them) go at the end; the others are sorted, and a repeated key's earlier
// members dropped, when the dictionary is first read.
//
// It serves values that are built and then read, as the parser builds them: a set must not
// come while an iterator is in use (the list dictionary allows that). The keys of one
// dictionary may take up to 4 GiB together; a set beyond that is refused.

#include <qelsc/qelsc.h>

extern "C" {

// The dictionary-builder constructor for qels_library_builder_set_glue_dict_builder.
qels_result qels2js_compact_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out);
}

#endif
