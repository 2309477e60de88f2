// The pattern-count check: a read-only plan's typed single hop between two
// labelled ends, which the store's pattern statistics show no relationship
// of that type runs between, is cut off under `Limit skip=0 count=0`.
//
// The statistics are those of exactly the commit the statement reads (the
// cached table when it was counted at that commit, else a fresh count in the
// statement's transaction), so the cut holds for every row the statement
// could see, and a write lifts it for the statements that see the write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/plan_op.h"

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::plan::optimize {

// Fills `labels` (variable name -> the distinct labels the plan requires it
// to carry, in the order first met): follows one chain from the root (a
// join's left input fully, then its right) and records the labels of scans,
// seeks and HasLabel filters; stops at a barrier projection, an optional
// match and the fused leaves.
void collect_pattern_labels(const PlanOp& plan, LabelMap& labels);

// Bottom-up; leaves a barrier projection's subtree alone. Every typed single
// hop whose ends both have labels is wrapped in `Limit skip=0 count=0` when
// some label pair (both pairs' directions for an undirected hop) has no
// relationship of the type.
PlanOp pattern_count_rewrite(PlanOp plan, const LabelMap& labels, const graph::ReadTxn& read);

// Whether a relationship of `type` runs from a `source`-labelled node to a
// `target`-labelled one in `read`'s commit.
enum class PatternAnswer : std::uint8_t { None = 0, Some = 1, Undecided = 2 };
// Undecided for a name the catalog does not hold or a store error.
PatternAnswer pattern_count(const graph::ReadTxn& read, std::string_view source, std::string_view type,
                            std::string_view target);

}  // namespace kavrodb::plan::optimize
