/*
 * Checks the per-thread cache of parsed query texts, and a switch that a thread reads once from
 * the environment. The cache tests run their bodies on new threads, because the cache and its
 * parse counter belong to the thread and would otherwise carry over from test to test. They tell a
 * hit from a miss by thread_parse_count(): a hit leaves it unchanged and a miss adds one. Entries
 * are keyed by the exact text, failures are kept like successes, and a full cache drops the entry
 * unused for longest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "cypher/query/parse_cache.h"
#include "cypher/query/query_entry.h"

namespace kavrodb::query {
namespace {

// Each test runs on a fresh thread so that it starts with an empty cache.
template <class F>
void on_fresh_thread(F&& body) {
  // Joining before the return keeps locals that the body captured by reference alive, and makes
  // bodies started one after another run in that order.
  std::thread t(std::forward<F>(body));
  t.join();
}

TEST(ParseCache, RepeatedTextParsesOnce) {
  on_fresh_thread([] {
    ASSERT_TRUE(cached_parse("RETURN 1 AS a"));
    ASSERT_TRUE(cached_parse("RETURN 1 AS a"));
    EXPECT_EQ(thread_parse_count(), 1u);
    // Case and white space make a different text.
    ASSERT_TRUE(cached_parse("return 1 AS a"));
    EXPECT_EQ(thread_parse_count(), 2u);
  });
}

TEST(ParseCache, FailuresAreCachedWithTheSameError) {
  on_fresh_thread([] {
    auto first = cached_parse("RETURN RETURN");
    auto second = cached_parse("RETURN RETURN");
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error(), second.error());
    EXPECT_EQ(first.error().kind, syntax::CypherError::Kind::Parse);
    EXPECT_EQ(thread_parse_count(), 1u);
  });
}

TEST(ParseCache, TextsOverTheLimitAreNotCached) {
  on_fresh_thread([] {
    auto padded = [](std::size_t size) {
      std::string text = "RETURN 1 AS a";
      // The subtraction is unsigned, so size must be at least 13, the length of the text, or it
      // would wrap to a huge count.
      text.append(size - text.size(), ' ');
      return text;
    };
    const std::string at_limit = padded(kCacheableTextBytes);
    const std::string over_limit = padded(kCacheableTextBytes + 1);
    ASSERT_TRUE(cached_parse(at_limit));
    ASSERT_TRUE(cached_parse(at_limit));
    EXPECT_EQ(thread_parse_count(), 1u);
    ASSERT_TRUE(cached_parse(over_limit));
    ASSERT_TRUE(cached_parse(over_limit));
    // The text at the limit cost one parse for two calls and the longer one costs a parse per
    // call: 1 + 2 = 3. The cache still holds just the first.
    EXPECT_EQ(thread_parse_count(), 3u);
    EXPECT_EQ(thread_cache_size(), 1u);
  });
}

TEST(ParseCache, EvictsTheLeastRecentlyUsedEntry) {
  on_fresh_thread([] {
    auto text = [](std::size_t i) { return "RETURN " + std::to_string(i) + " AS a"; };
    for (std::size_t i = 0; i < kParseCacheEntries; ++i) ASSERT_TRUE(cached_parse(text(i)));
    EXPECT_EQ(thread_cache_size(), kParseCacheEntries);
    // Refresh entry 0: entry 1 is now the oldest and goes first.
    ASSERT_TRUE(cached_parse(text(0)));
    // The number 1000 must lie outside the range filled above, or this would be a hit and evict
    // nothing.
    ASSERT_TRUE(cached_parse(text(1000)));
    EXPECT_EQ(thread_cache_size(), kParseCacheEntries);
    const auto before = thread_parse_count();
    // Entry 0 has to be checked before entry 1: looking up the evicted entry 1 parses and stores
    // it again, which pushes out another entry.
    ASSERT_TRUE(cached_parse(text(0)));
    EXPECT_EQ(thread_parse_count(), before);
    ASSERT_TRUE(cached_parse(text(1)));
    EXPECT_EQ(thread_parse_count(), before + 1);
  });
}

TEST(ParseCache, ThreadsKeepTheirOwnCaches) {
  on_fresh_thread([] { ASSERT_TRUE(cached_parse("RETURN 7 AS a")); });
  on_fresh_thread([] {
    ASSERT_TRUE(cached_parse("RETURN 7 AS a"));
    EXPECT_EQ(thread_parse_count(), 1u);
  });
}

TEST(RowPipelineSwitch, ReadOncePerThreadFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // Unset, empty and exactly "0" mean off. Other values turn the switch on, even "no", "00" and a
  // single blank, since the text is not read as a number or a word.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true},
                        {"true", true},   {"no", true}, {"00", true}, {" ", true}};
  for (const Case& c : cases) {
    if (c.value == nullptr) unsetenv("KAVRODB_ROW_PIPELINE_ONLY");
    else setenv("KAVRODB_ROW_PIPELINE_ONLY", c.value, 1);
    // A new thread per case is needed because a thread keeps the first value it read.
    on_fresh_thread([&] {
      EXPECT_EQ(row_pipeline_only(), c.on) << (c.value ? c.value : "(unset)");
      // Later changes of the variable do not reach a thread that has read it.
      setenv("KAVRODB_ROW_PIPELINE_ONLY", c.on ? "0" : "1", 1);
      EXPECT_EQ(row_pipeline_only(), c.on);
    });
  }
  // The bodies leave the variable set, so it is cleared for later tests in this process.
  unsetenv("KAVRODB_ROW_PIPELINE_ONLY");
}

}  // namespace
}  // namespace kavrodb::query
