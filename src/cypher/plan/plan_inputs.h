// What the optimiser read of the store while it chose a plan: each statistics
// read (a stored count, an index test, a pattern statistic, a histogram
// estimate) with the answer it gave. The plan is a function of the query, the
// chain's options and these answers, so it is also the plan of a later commit
// in which every read gives the same answer again.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::plan {

class PlanInputs {
 public:
  // Whether every noted read gives the answer it gave, read again in `read`.
  // Reads made meanwhile are not noted anywhere.
  bool same_in(const graph::ReadTxn& read) const;
  std::size_t size() const { return checks_.size(); }

  // Notes a read: `check` reads again and says whether the answer is the same.
  void add(std::function<bool(const graph::ReadTxn&)> check) { checks_.push_back(std::move(check)); }

 private:
  std::vector<std::function<bool(const graph::ReadTxn&)>> checks_;
};

// While it lives, the statistics reads the optimiser makes on the calling
// thread are noted in `inputs` (a nested scope takes over and gives back).
class NotePlanInputs {
 public:
  explicit NotePlanInputs(PlanInputs& inputs);
  ~NotePlanInputs();
  NotePlanInputs(const NotePlanInputs&) = delete;
  NotePlanInputs& operator=(const NotePlanInputs&) = delete;

 private:
  PlanInputs* outer_;
};

namespace detail {
struct Noting {
  PlanInputs* inputs = nullptr;
  bool reading = false;  // a noted read is running: the reads inside it are covered by its answer
};
Noting& noting();
// Marks a noted read as running while it lives, then puts the mark back.
struct ReadingScope {
  explicit ReadingScope(bool& flag) : reading(flag), was(flag) { reading = true; }
  ~ReadingScope() { reading = was; }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;
  bool& reading;
  bool was;
};
}  // namespace detail

// `read_fn(read)`, noted with its answer while the calling thread notes plan
// inputs. `read_fn` owns what it reads by (it is kept to read again) and its
// answer compares with ==.
template <class F>
auto noted_read(const graph::ReadTxn& read, const F& read_fn) {
  detail::Noting& n = detail::noting();
  if (n.inputs == nullptr || n.reading) return read_fn(read);
  const detail::ReadingScope reading(n.reading);
  auto answer = read_fn(read);
  n.inputs->add([read_fn, answer](const graph::ReadTxn& now) { return read_fn(now) == answer; });
  return answer;
}

}  // namespace kavrodb::plan
