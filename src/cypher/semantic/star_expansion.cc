/*
 * Rewrites the list in one pass: kept items move to a new list, stars give way to the scope's
 * names, and the new list replaces the old.
 */
#include "cypher/semantic/star_expansion.h"

#include <algorithm>

#include "cypher/semantic/expr_tools.h"

namespace kavrodb::semantic {

void expand_return_star(std::vector<syntax::ReturnItem>& items, const NameSet& scope) {
  if (items.size() < 2 || std::none_of(items.begin(), items.end(), is_star_item)) return;
  const std::vector<std::string> names = scope.sorted();
  std::vector<syntax::ReturnItem> out;
  // Enough for one star: 3 items and 4 names reserve 7 and fill 6.
  out.reserve(items.size() + names.size());
  for (auto& item : items) {
    if (!is_star_item(item)) {
      out.push_back(std::move(item));
      continue;
    }
    for (const std::string& name : names)
      out.push_back(syntax::ReturnItem{syntax::Expr::variable(name), std::nullopt, name});
  }
  items = std::move(out);
}

}  // namespace kavrodb::semantic
