/*
 * Pins the exact wording of GraphError texts, then checks that a node error gives back its kind
 * and id. The table pairs an error with its full text, so any change of prefix, quoting or spacing
 * fails here.
 */
#include <gtest/gtest.h>

#include <lmdb.h>

#include "store/graph_error.h"

namespace kavrodb::store {
namespace {

TEST(GraphErrorTest, Texts) {
  // The storage rows include LMDB's own message for the code. The node id is 2^64 - 1, which would
  // print as -1 if it were treated as signed. The unique violation gets its value already quoted,
  // and the text takes it over unchanged.
  const std::pair<GraphError, const char*> cases[] = {
      {GraphError::storage_code(MDB_MAP_FULL), "storage: MDB_MAP_FULL: Environment mapsize limit reached"},
      {GraphError::storage_code(MDB_NOTFOUND), "storage: MDB_NOTFOUND: No matching key/data pair found"},
      {GraphError::encode("x"), "encode: x"},
      {GraphError::decode("depth limit exceeded"), "decode: depth limit exceeded"},
      {GraphError::node_not_found(18446744073709551615ull), "node 18446744073709551615 not found"},
      {GraphError::edge_not_found(7), "edge 7 not found"},
      {GraphError::corrupt("counter must be 8 bytes"), "corrupt storage: counter must be 8 bytes"},
      {GraphError::invalid_argument("bad"), "invalid argument: bad"},
      {GraphError::io("No such file or directory"), "io: No such file or directory"},
      {GraphError::vector_index("v"), "vector index: v"},
      {GraphError::graphblas("GrB_mxv failed: GrB_Info=-1"), "graphblas: GrB_mxv failed: GrB_Info=-1"},
      {GraphError::unique_violation("Person", "email", "\"a@x\""),
       "unique constraint violation: node/edge with label/type Person already has property 'email' with "
       "value "
       "\"a@x\""},
      {GraphError::required_violation("Person", "email"),
       "required constraint violation: node/edge with label/type Person is missing required property "
       "'email'"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(err.text(), text);
  EXPECT_EQ(GraphError::node_not_found(3).kind(), GraphError::Kind::NodeNotFound);
  EXPECT_EQ(GraphError::node_not_found(3).id(), 3u);
}

}  // namespace
}  // namespace kavrodb::store
