// Identifier types of the store. Ids are written big-endian wherever they are
// part of a key, so key order is numeric order.
#pragma once

#include <cstdint>

namespace kavrodb::store {

using NodeId = std::uint64_t;
using EdgeId = std::uint64_t;
using LabelId = std::uint32_t;
using RelTypeId = std::uint32_t;
using PropKeyId = std::uint32_t;

}  // namespace kavrodb::store
