#include "json_to_value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qels_bench {

namespace {

using Json = nlohmann::ordered_json;

bool fits_length(std::size_t length) { return length <= UINT32_MAX; }

// A new scalar, or an empty container to be filled later.
qels_result make(qels_library *lib, const Json &json, qels_prmtv **out) {
  switch (json.type()) {
    case Json::value_t::object:
      return qels_prmtv_object(lib, out);
    case Json::value_t::array:
      return qels_prmtv_array(lib, out);
    case Json::value_t::string: {
      const std::string &text = json.get_ref<const std::string &>();
      if (!fits_length(text.size())) return QELS_ERROR;
      return qels_prmtv_str(lib, static_cast<uint32_t>(text.size()), text.data(), out);
    }
    case Json::value_t::number_integer:
      return qels_prmtv_int(lib, json.get<std::int64_t>(), out);
    case Json::value_t::number_unsigned: {
      const std::uint64_t value = json.get<std::uint64_t>();
      if (value <= INT64_MAX) return qels_prmtv_int(lib, static_cast<std::int64_t>(value), out);
      // Beyond int64 only the decimal text keeps the value exact.
      const std::string text = std::to_string(value);
      return qels_prmtv_hpn(lib, static_cast<uint32_t>(text.size()), text.data(), out);
    }
    case Json::value_t::number_float:
      return qels_prmtv_float64(lib, json.get<double>(), out);
    case Json::value_t::boolean:
      *out = json.get<bool>() ? qels_prmtv_true() : qels_prmtv_false();
      return QELS_OK;
    case Json::value_t::null:
      *out = qels_prmtv_null();
      return QELS_OK;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return QELS_ERROR;
}

// A container being filled: its JSON source, the value (lent: owned by its parent or the root)
// and the next member or item. Containers are walked with this explicit stack rather than by
// recursion, so a deeply nested document cannot exhaust the call stack.
struct OpenContainer {
  const Json *json;
  qels_prmtv *container;
  Json::const_iterator next;
};

}  // namespace

qels_prmtv *json_to_value(qels_library *lib, const Json &json) {
  qels_prmtv *root = nullptr;
  if (make(lib, json, &root) != QELS_OK) return nullptr;
  std::vector<OpenContainer> open;
  if (json.is_structured()) open.push_back({&json, root, json.cbegin()});
  while (!open.empty()) {
    OpenContainer &top = open.back();
    if (top.next == top.json->cend()) {
      open.pop_back();
      continue;
    }
    const Json::const_iterator member = top.next++;
    const Json &child = member.value();
    qels_prmtv *made = nullptr;
    qels_result placed = make(lib, child, &made);
    if (placed == QELS_OK) {
      if (top.json->is_object()) {
        const std::string &key = member.key();
        placed = fits_length(key.size())
                     ? qels_prmtv_object_set(top.container, static_cast<uint32_t>(key.size()),
                                             key.data(), made)
                     : QELS_ERROR;
      } else {
        placed = qels_prmtv_array_add_last(top.container, made);
      }
      if (placed != QELS_OK) (void)qels_prmtv_free(&made);
    }
    if (placed != QELS_OK) {
      (void)qels_prmtv_free(&root);
      return nullptr;
    }
    // `top` is not used past this point: the stack may grow.
    if (child.is_structured()) open.push_back({&child, made, child.cbegin()});
  }
  return root;
}

}  // namespace qels_bench
