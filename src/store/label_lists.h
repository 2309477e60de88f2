// Label-name lists as a node carries them: each name once, at the position
// where it first came. Both calls take time linear in the lengths of their
// lists, whatever the number of labels.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace kavrodb::store::node {

// Appends to `carried` each of `names` that it does not hold yet, in order
// (a name repeated in `names` is appended once, at its first place).
void append_new_labels(std::vector<std::string>& carried, std::span<const std::string> names);

// Whether `carried` holds every name of `wanted`.
bool carries_all(std::span<const std::string> carried, std::span<const std::string> wanted);

}  // namespace kavrodb::store::node
