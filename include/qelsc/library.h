#ifndef QELSC_LIBRARY_H
#define QELSC_LIBRARY_H

/* The library context and its builder.
 *
 * Every object of the library is created against a qels_library, which carries the allocation
 * and release functions and the constructors of the two container builders (see glue.h). The
 * context never changes after it is built and must outlive everything made with it. The
 * context record and the builder record themselves always use the process's malloc and free,
 * never the context's own functions. Both records hold more than their documented fields: make
 * them only with the functions below, never copy them or build one of your own.
 *
 * Arena contexts. A context built with qels_library_builder_set_arena(builder, QELS_TRUE)
 * obtains the memory of the library's own records (values, the default containers and their
 * slots, texts, members, the parser's and the writer's internal records) in large blocks
 * through its alloc_f (64 KiB first, each new one twice as large up to 1 MiB; a record over
 * 1 KiB gets a block of its own) and hands it out by bumping a pointer. Releasing a record
 * (qels_prmtv_free and every other release) makes its room reusable: a block in which nothing
 * is live any more is rewound and filled again from its start. The blocks go back through
 * free_f in qels_library_free, which therefore releases every value, parser and writer still
 * made with the context: none of them may be used afterwards (as with every context, they must
 * not outlive it). Memory released inside an arena stays with the context until then, and a
 * block is used again only once everything in it is released: a program that keeps a few
 * values out of every batch it reads keeps their blocks too (values meant to stay for long
 * are better made in a plain context, or in an arena context of their own).
 * Blocks that the library hands to the caller to release through free_f (the text of
 * qels_compact_sprintf) still come from alloc_f one by one. An arena context is for one thread
 * at a time: everything made with it, across parsers and writers, shares the arena, which has
 * no lock. Everything else (results, values, written bytes, listings, callbacks, glue calls)
 * is the same as with a plain context. The free function that the library stores in the
 * processors it makes is then the arena's own release, not free_f.
 *
 * What qels_library_free releases in an arena context is everything whose memory is the
 * arena's, without calling any release callback: the values still live, with their texts,
 * members and default containers, the parsers and writers, and every container and builder of
 * a glue that takes all of its memory through qels_library_alloc_record (below), as the
 * prefix-tree plug-in does (qelsc/glue_dict_lexmap.h), so that no block of alloc_f stays held.
 * Iterators are not arena records (several threads may read a value at once, see qelsc.h):
 * free every iterator, of a value or of a glue, before qels_library_free. A caller's own glue
 * that takes its containers' memory elsewhere (alloc_f directly, malloc) is not released with
 * the context either: with such glue, release every value before qels_library_free, as in a
 * plain context.
 *
 * Constructors refuse (QELS_ERROR, nothing created) a null out-parameter and, except
 * qels_library_new, a target that already holds a pointer. Destructors take the address of
 * the pointer, refuse a null address or a null pointer, and set the pointer to null. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

typedef void *(*qels_library_alloc_f)(uint64_t size);
typedef void (*qels_library_free_f)(void *block);
typedef qels_result (*qels_glue_array_builder_new_f)(qels_library *lib,
                                                     qels_glue_array_builder **out);
typedef qels_result (*qels_glue_dict_builder_new_f)(qels_library *lib,
                                                    qels_glue_dict_builder **out);

struct qels_library {
  qels_library_alloc_f alloc_f;
  qels_library_free_f free_f;
  qels_glue_array_builder_new_f glue_array_builder;
  qels_glue_dict_builder_new_f glue_dict_builder;
};

/** The same four fields as qels_library; a null field means "use the default". */
struct qels_library_builder {
  qels_library_alloc_f alloc_f;
  qels_library_free_f free_f;
  qels_glue_array_builder_new_f glue_array_builder;
  qels_glue_dict_builder_new_f glue_dict_builder;
};

/** Creates a builder with nothing set. Free it with qels_library_builder_free. */
QELS_NODISCARD QELS_API qels_result qels_library_builder_new(qels_library_builder **out);
QELS_NODISCARD QELS_API qels_result qels_library_builder_free(qels_library_builder **builder);

/* The setters refuse a null builder and a null function: a setting can be replaced, never
 * cleared. */
QELS_NODISCARD QELS_API qels_result qels_library_builder_set_alloc_f(qels_library_builder *builder,
                                                                     qels_library_alloc_f alloc_f);
QELS_NODISCARD QELS_API qels_result qels_library_builder_set_free_f(qels_library_builder *builder,
                                                                    qels_library_free_f free_f);
QELS_NODISCARD QELS_API qels_result qels_library_builder_set_glue_array_builder(
    qels_library_builder *builder, qels_glue_array_builder_new_f glue_array_builder);
QELS_NODISCARD QELS_API qels_result qels_library_builder_set_glue_dict_builder(
    qels_library_builder *builder, qels_glue_dict_builder_new_f glue_dict_builder);

/** QELS_TRUE: contexts built from now on are arena contexts (see above); QELS_FALSE (the
 * setting of a new builder): plain ones. Refuses a null builder and any other value. */
QELS_NODISCARD QELS_API qels_result qels_library_builder_set_arena(qels_library_builder *builder,
                                                                   qels_bool arena);

/** Builds a new context from the defaults overridden by every field set in the builder. The
 * builder is neither changed nor consumed. Release the context with qels_library_free. */
QELS_NODISCARD QELS_API qels_result qels_library_builder_build(qels_library_builder *builder,
                                                               qels_library **out);

/** Creates a context with the defaults. Overwrites (does not release) whatever the target
 * holds; the out-parameter must not be null. */
QELS_NODISCARD QELS_API qels_result qels_library_new(qels_library **out);

/** Like qels_library_new, through an empty builder; refuses a non-null target. */
QELS_NODISCARD QELS_API qels_result qels_library_new_stdlib(qels_library **out);

/** Releases the context record. Everything made with a plain context must be released before;
 * an arena context hands back all of its blocks, and with them every record still live (see
 * above for what that covers). */
QELS_NODISCARD QELS_API qels_result qels_library_free(qels_library **lib);

/** Releases at once every value of an arena context and keeps the context ready for new
 * values: what qels_library_free releases (see above), values with their texts, members and
 * containers, writers, and the records of qels_library_alloc_record, but for the parsers. Every
 * value and writer made with the context is gone after it, and none of them may be used or
 * released afterwards; free every iterator before. A parser made with the context keeps its
 * own records apart from the values and reads on after a reset made between two top-level
 * values: from its parsed callback (the value handed over is then gone as well) or before it
 * has read a byte. A parser in the middle of a value (the last chunk ended inside one) must not
 * see a reset of its context: what it has built so far is gone, and it would go on using it.
 * No record is visited and no release callback is called:
 * the blocks of records over 1 KiB go back through free_f, and every other block is emptied and
 * stays with the context, to be filled again from its start, so the call takes time in
 * proportion to the context's blocks, not to its values. As with qels_library_free, a glue that
 * takes its containers' memory elsewhere than qels_library_alloc_record is not released: with
 * such glue, release the values instead. Refuses (QELS_ERROR) a null context and a plain one. */
QELS_NODISCARD QELS_API qels_result qels_library_reset(qels_library *lib);

/* The context's memory for the records of a caller's own glue (builders, containers and
 * whatever they hold), so that an arena context releases them with everything else. In a plain
 * context a record is one block of alloc_f and goes back through free_f (qels_library_free_record
 * then calls free_f). In an arena context it is cut, aligned to 8 bytes, from arena blocks of
 * their own (obtained as the arena's others are, and only once a first record is asked for), so
 * that the containers' records lie together and apart from the values; it goes back through
 * qels_library_free_record or, at the latest, with the context in qels_library_free, and must
 * never be handed to free_f. A record is released through the
 * context that made it. Like everything of an arena context other than reading values, these
 * calls are for one thread at a time: take iterators, which readers make, from alloc_f. */

/** Writes QELS_TRUE for an arena context, QELS_FALSE for a plain one. Refuses a null context
 * and a null out-parameter. */
QELS_NODISCARD QELS_API qels_result qels_library_is_arena(const qels_library *lib, qels_bool *out);

/** Stores a new record of `size` bytes in *out. Refuses a null context and a null or occupied
 * target; in a plain context also a null from alloc_f, nothing then created. In an arena context
 * a block that alloc_f cannot supply ends the process, as for the library's own records. */
QELS_NODISCARD QELS_API qels_result qels_library_alloc_record(qels_library *lib, uint64_t size,
                                                              void **out);

/** Releases a record of qels_library_alloc_record and sets *record to null. */
QELS_NODISCARD QELS_API qels_result qels_library_free_record(qels_library *lib, void **record);

/** The version of the library linked, packed as major << 16 | minor << 8 | patch. The version
 * of the headers a program was compiled with is QELSC_VERSION (qelsc/version.h). */
QELS_API void qels_get_version(uint64_t *out);

/** QELS_TRUE when the major and minor numbers of `version` equal this library's: pass
 * QELSC_VERSION to learn whether the library linked suits the headers compiled against. */
QELS_API void qels_is_compatible(uint64_t version, qels_bool *out);

QELS_EXTERN_C_END

#endif
