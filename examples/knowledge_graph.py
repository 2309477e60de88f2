"""A small knowledge graph: nodes and relationships loaded with COPY from CSV
and JSON-lines files, then read and changed with Cypher."""
import json
import pathlib
import tempfile
from typing import Any

from kavrodb import KavroDB


def rows(db: KavroDB, cypher: str, params: dict[str, Any] | None = None) -> list[list[Any]]:
    """The records of a query as lists of values."""
    result = json.loads(db.query(cypher, json.dumps(params) if params is not None else None))
    return [record["values"] for record in result["records"]]


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        files = pathlib.Path(tmp)
        # Nodes: CSV with a header. `_id` is the row's id within this load,
        # `_labels` its labels (split at ':' and ';'); other columns are
        # properties, typed from their text (42 is an integer, "42" a string).
        (files / "people.csv").write_text(
            "_id,_labels,name,born\n"
            "1,Person,Ada Lovelace,1815-12-10\n"
            "2,Person:Inventor,Charles Babbage,1791-12-26\n"
            "3,Person,Mary Somerville,1780-12-26\n"
            "4,Machine,Analytical Engine,\n")
        # Relationships: `_from` and `_to` are node ids of the database (a
        # COPY statement does not look at the `_id` of earlier files). The
        # database starts empty, so the four rows above become nodes 0 to 3.
        (files / "links.jsonl").write_text("\n".join(json.dumps(r) for r in [
            {"_from": 0, "_to": 1, "_type": "KNOWS", "since": 1833},
            {"_from": 2, "_to": 0, "_type": "TUTORED"},
            {"_from": 1, "_to": 3, "_type": "DESIGNED"},
            {"_from": 0, "_to": 3, "_type": "PROGRAMMED", "notes": ["Note G"]},
        ]) + "\n")

        db = KavroDB(str(files / "graph"))
        print("COPY nodes:", rows(db, f"COPY Person FROM '{files / 'people.csv'}'"))
        print("COPY edges:", rows(db, f"COPY LINK FROM '{files / 'links.jsonl'}'"))

        # Read: properties, labels, ids and relationship types.
        for values in rows(db, "MATCH (p:Person) RETURN id(p), p.name, labels(p) ORDER BY id(p)"):
            print("person", values)
        print("who knows whom:", rows(db, "MATCH (a)-[r:KNOWS]->(b) RETURN a.name, r.since, b.name"))

        # Parameters are one JSON object of values, written as text.
        print("by parameter:", rows(db, "MATCH (p:Person {name: $name}) RETURN p.born", {"name": "Ada Lovelace"}))

        # A path: its nodes and relationships as short Cypher-like texts.
        print("path:", json.dumps(rows(db, "MATCH p = (:Person {name: 'Charles Babbage'})-[:DESIGNED]->() "
                                           "RETURN p")[0][0], sort_keys=True))

        # Write: SET turns the text into a date; MERGE creates what is missing.
        print("SET:", rows(db, "MATCH (p:Person) WHERE p.born IS NOT NULL "
                               "SET p.born = date(p.born) RETURN count(p)"))
        print("MERGE:", rows(db, "MATCH (a:Person {name: 'Ada Lovelace'}) "
                                 "MERGE (a)-[:WROTE]->(n:Note {title: 'Note G'}) RETURN n.title"))

        # What values look like: a node is its property map, a relationship
        # too, a date a map of its components, a path alternates the two.
        node, rel, born = rows(db, "MATCH (a:Person)-[r:KNOWS]->() RETURN a, r, a.born")[0]
        print("node:", sorted(node), node["name"])
        print("relationship:", json.dumps(rel, sort_keys=True))
        print("date:", born["__type__"], born["__str__"], "year", born["year"], "keys", sorted(born))
        print("age at 1843:", rows(db, "MATCH (a:Person {name: 'Ada Lovelace'}) "
                                       "RETURN duration.between(a.born, date('1843-09-01')).years"))

        # The direct methods see the same graph.
        print("get_node(3):", db.get_node(3), db.node_labels(3))
        print("get_edge(0):", db.get_edge(0))

        # Errors are RuntimeError with a prefix naming their kind.
        try:
            db.query("MATCH (n) RETURN m")
        except RuntimeError as error:
            print("error:", error)


if __name__ == "__main__":
    main()
