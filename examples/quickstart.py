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

        methods = sorted(m for m in dir(KavroDB) if not m.startswith("_"))
        print("KavroDB methods:", ", ".join(methods))


if __name__ == "__main__":
    main()
