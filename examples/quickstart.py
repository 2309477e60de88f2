"""A first look at kavrodb: open a database, store a small graph, read it back."""
import json
import tempfile

import kavrodb
from kavrodb import KavroDB


def main() -> None:
    print(f"kavrodb {kavrodb.__version__}")
    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(f"{tmp}/graph")

        ada = db.add_node("Person", json.dumps({"name": "Ada", "born": 1815}))
        charles = db.add_node(["Person", "Inventor"], json.dumps({"name": "Charles", "born": 1791}))
        engine = db.add_node("Machine", json.dumps({"name": "Analytical Engine"}))
        people = db.add_nodes([("Person", json.dumps({"name": n})) for n in ("Mary", "Lord Byron")])

        db.add_edge(ada, charles, "KNOWS", json.dumps({"since": 1833}))
        db.add_edges([(charles, engine, "DESIGNED", "{}"), (ada, engine, "PROGRAMMED", "{}")])
        db.add_edge(people[1], ada, "FATHER_OF", "{}")

        print("node", ada, db.get_node(ada), db.node_labels(ada))
        print("node", charles, db.get_node(charles), db.node_labels(charles))
        print("edge 0", db.get_edge(0))

        db.update_node(engine, json.dumps({"name": "Analytical Engine", "built": False}))
        db.add_label(engine, "Design")
        print("node", engine, db.get_node(engine), db.node_labels(engine))

        db.delete_node(people[0])
        print("after delete:", db.get_node(people[0]))

        # Cypher reads over the same graph.
        for text in [
            "MATCH (p:Person) RETURN p.name AS name, p.born AS born ORDER BY born",
            "MATCH (a:Person)-[r]->(b) RETURN a.name, type(r) AS rel, b.name ORDER BY a.name, rel",
            "MATCH (p:Person) RETURN count(*) AS people, collect(p.name) AS names",
        ]:
            result = json.loads(db.query(text))
            print(text)
            print("  columns:", result["columns"])
            for record in result["records"]:
                print("  ", record["values"])
        print(db.query("MATCH (p:Person) WHERE p.born < $year RETURN p.name AS name", json.dumps({"year": 1800})))
        print(db.explain("MATCH (p:Person)-[:KNOWS]->(q) WHERE p.name = 'Ada' RETURN q.name"))

        methods = sorted(m for m in dir(KavroDB) if not m.startswith("_"))
        print("KavroDB methods:", ", ".join(methods))


if __name__ == "__main__":
    main()
