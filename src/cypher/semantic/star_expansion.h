// Expansion of a `*` mixed with other items in a RETURN or WITH list.
#pragma once

#include <vector>

#include "cypher/semantic/name_set.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::semantic {

// When `items` has two or more items and holds a star item, every star item
// is replaced where it stands by one bare-variable item per name of `scope`,
// names in ascending byte order, each without alias and with the name as its
// source text. Any other list (a lone star included) is left unchanged. No
// duplicate is removed; an empty scope just drops the star. Never fails.
void expand_return_star(std::vector<syntax::ReturnItem>& items, const NameSet& scope);

}  // namespace kavrodb::semantic
