"""Graph algorithms: the built-in procedures called with CALL … YIELD."""
import json
import tempfile
from typing import Any

from kavrodb import KavroDB


def rows(db: KavroDB, cypher: str) -> list[list[Any]]:
    return [record["values"] for record in json.loads(db.query(cypher))["records"]]


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(f"{tmp}/graph")
        # Two groups of towns joined by one road; `weight` is what dijkstra adds up.
        towns = db.add_nodes([("Town", json.dumps({"name": n})) for n in "ABCDEFG"])
        a, b, c, d, e, f, g = towns
        roads = [(a, b, 4), (b, c, 1), (c, a, 2), (a, c, 7), (c, d, 3), (d, e, 1), (e, f, 2), (f, d, 5),
                 (b, c, 9)]  # a second road from B to C
        db.add_edges([(s, t, "ROAD", json.dumps({"weight": w})) for s, t, w in roads])
        name = {node: chr(ord("A") + i) for i, node in enumerate(towns)}

        def by_town(cypher: str) -> dict[str, Any]:
            return {name[node]: value for node, value in rows(db, cypher)}

        ranks = by_town("CALL kavrodb.pageRank({iterations: 20, damping: 0.85}) YIELD nodeId, score "
                        "RETURN nodeId, score")
        print("pageRank:", {t: round(s, 4) for t, s in ranks.items()})
        print("pageRank sum:", round(sum(ranks.values()), 4))
        print("degree BOTH:", by_town("CALL kavrodb.degree() YIELD nodeId, score RETURN nodeId, score"))
        print("degree OUT:", by_town("CALL kavrodb.degree({direction: 'OUT'}) YIELD nodeId, score "
                                     "RETURN nodeId, score"))
        print("betweenness:", by_town("CALL kavrodb.betweenness() YIELD nodeId, score RETURN nodeId, score"))
        print("harmonic:", {t: round(s, 4) for t, s in by_town(
            "CALL kavrodb.harmonic() YIELD nodeId, score RETURN nodeId, score").items()})
        print("wcc:", by_town("CALL kavrodb.wcc() YIELD nodeId, componentId RETURN nodeId, componentId"))
        print("scc:", by_town("CALL kavrodb.scc() YIELD nodeId, componentId RETURN nodeId, componentId"))
        print("labelPropagation:", by_town(
            "CALL kavrodb.labelPropagation() YIELD nodeId, communityId RETURN nodeId, communityId"))
        print("communities (top 2):", [
            [community, name[node], rank] for community, node, rank in rows(
                db, "CALL kavrodb.communities({topPerCommunity: 2}) YIELD communityId, nodeId, rank "
                    "RETURN communityId, nodeId, rank")])
        print("triangleCount:", rows(db, "CALL kavrodb.triangleCount() YIELD count RETURN count"))
        print("shortestPath A->F:", [name[n] for _, n in rows(
            db, f"CALL kavrodb.shortestPath({a}, {f}) YIELD index, nodeId RETURN index, nodeId")])
        path = rows(db, f"CALL kavrodb.dijkstra({a}, {f}) YIELD index, nodeId, totalWeight "
                        "RETURN index, nodeId, totalWeight")
        print("dijkstra A->F:", [name[n] for _, n, _ in path], "total", path[0][2])
        print("no path G->A:", rows(db, f"CALL kavrodb.shortestPath({g}, {a}) YIELD nodeId RETURN nodeId"))

        # Results join the rest of the query: match the node by its id. To
        # sort on a YIELD column, project it first (WITH … or RETURN … AS).
        print("top 3 by pageRank:", rows(
            db, "CALL kavrodb.pageRank() YIELD nodeId, score WITH nodeId, score "
                "MATCH (t:Town) WHERE id(t) = nodeId RETURN t.name, score ORDER BY score DESC, t.name LIMIT 3"))


if __name__ == "__main__":
    main()
