#ifndef QELSC_PARSER_BLOCKS_HPP
#define QELSC_PARSER_BLOCKS_HPP

// The parser's hidden tail behind its public record, and the free lists of the blocks it
// recycles (processors, hand-over requests, small integer values).

#include <cstddef>
#include <cstdint>

#include "internal/alloc.hpp"
#include "qelsc/parser.h"

namespace qels::internal {

// The blocks a parser recycles instead of handing back to free_f after every value: a
// processor and a hand-over request live for a byte or two, and obtaining them afresh each
// time cost more than everything else the parser does. Every block still comes from the
// context's alloc_f; released blocks wait on the parser's free list of their kind, and
// qels_parser_free hands them all back to free_f.
enum block_kind : std::uint8_t {
  // A processor with nothing but its record, whose `free` is the library's free function.
  // These have exactly the size of the record, so that a record a caller built (which can be
  // no smaller) is safe to take in.
  block_bare_processor,
  // A processor of one of the library's own kinds together with its state.
  block_processor,
  block_request,
  // The record of an int8, uint8, int16 or int32 value: a length or count comes back to the
  // parser as such a value right after it was read, and is taken apart there.
  block_small_int,
  block_kind_count,
};

// A block on a free list keeps the link to the next one in its first bytes.
struct free_block_link {
  free_block_link *next;
};

// The public record comes first, so a qels_parser pointer and a parser_record pointer are the
// same address.
struct parser_record {
  qels_parser pub;
  // Set by every error after which the processors are no longer in a state that can take a
  // byte (a refused length, a failed number, a refused nesting level): from then on every
  // byte is refused instead of being handed to a processor that would store it.
  bool corrupted;
  // Bytes taken since the parser was created; after a refusal, those before the refused byte.
  std::uint64_t offset;
  // Items and members announced within the top-level value being read (see limit_total_items).
  std::uint64_t total_items;
  free_block_link *free_blocks[block_kind_count];
  // Item delivery (item_delivery.hpp): while a delivered item is read, total_items counts
  // within it and the enclosing top-level value's count waits here; and the path steps handed
  // to the item callback, kept for the next delivery.
  std::uint64_t enclosing_items;
  bool item_open;
  qels_item_step *steps;
  std::uint32_t steps_capacity;
  // The resets of the context's arena when the small integers waiting were released: they are
  // records of that arena, not the parser's own, and a later reset took them along.
  std::uint64_t small_int_resets;
};

inline parser_record *record_of(qels_parser *parser) noexcept {
  return reinterpret_cast<parser_record *>(parser);
}

// Forgets the small integers waiting if qels_library_reset has dropped them since.
inline void forget_reset_small_ints(qels_parser *parser) noexcept {
  const record_arena *arena = arena_of(parser->lib);
  if (arena == nullptr || arena->resets == record_of(parser)->small_int_resets) return;
  record_of(parser)->free_blocks[block_small_int] = nullptr;
  record_of(parser)->small_int_resets = arena->resets;
}

// A block of `size` bytes of the kind (always the same size for one kind), reused when one
// is waiting. Only a small integer is a value; every other kind is the parser's own and lives
// with it (parsers_lib_of).
inline void *take_block(qels_parser *parser, block_kind kind, std::size_t size) noexcept {
  if (kind == block_small_int) forget_reset_small_ints(parser);
  free_block_link *&head = record_of(parser)->free_blocks[kind];
  if (head == nullptr)
    return alloc_bytes(kind == block_small_int ? parser->lib : parsers_lib_of(parser->lib), size);
  free_block_link *block = head;
  head = block->next;
  return block;
}

inline void give_block(qels_parser *parser, block_kind kind, void *block) noexcept {
  if (kind == block_small_int) forget_reset_small_ints(parser);
  auto *link = static_cast<free_block_link *>(block);
  link->next = record_of(parser)->free_blocks[kind];
  record_of(parser)->free_blocks[kind] = link;
}

// Hands every waiting block back to free_f.
inline void release_free_blocks(qels_parser *parser) noexcept {
  forget_reset_small_ints(parser);
  for (free_block_link *&head : record_of(parser)->free_blocks)
    while (head != nullptr) {
      free_block_link *next = head->next;
      free_block(parser->lib, head);
      head = next;
    }
}

}  // namespace qels::internal

#endif
