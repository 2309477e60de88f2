"""Moving a database: EXPORT DATABASE and IMPORT DATABASE, hot backups and
restore."""
import json
import os
import tempfile

from kavrodb import KavroDB


def count(db: KavroDB, cypher: str) -> int:
    value: int = json.loads(db.query(cypher))["records"][0]["values"][0]
    return value


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(f"{tmp}/source")
        people = db.add_nodes([("Person", json.dumps({"name": n, "age": a}))
                               for n, a in [("Ada", 36), ("Charles", 79), ("Mary", 91)]])
        db.add_edges([(people[0], people[1], "KNOWS", json.dumps({"since": 1833})),
                      (people[2], people[0], "TUTORED", "{}")])
        db.query("CREATE CONSTRAINT ON (p:Person) ASSERT p.name IS UNIQUE")
        db.create_text_index("Person", "name")

        # EXPORT writes two data files and three scripts.
        for fmt in ("jsonl", "csv", "parquet"):
            out = f"{tmp}/export-{fmt}"
            print(f"EXPORT {fmt}:", db.query(f"EXPORT DATABASE '{out}' WITH {{format: '{fmt}'}}"))
            print("  files:", sorted(os.listdir(out)))
        out = f"{tmp}/export-jsonl"
        for name in ("nodes.jsonl", "edges.jsonl", "schema.cypher", "copy.cypher", "index.cypher"):
            with open(f"{out}/{name}") as f:
                print(f"  {name}:", f.read().strip().replace("\n", " | "))

        # IMPORT runs the scripts into another database; node ids are new,
        # relationships find their nodes through the files' _id values.
        copy = KavroDB(f"{tmp}/copy")
        copy.add_node("Other", "{}")  # ids 0.. are taken, so the import's nodes get other ids
        print("IMPORT:", copy.query(f"IMPORT DATABASE '{out}'"))
        print("  KNOWS:", json.loads(copy.query(
            "MATCH (a)-[r:KNOWS]->(b) RETURN a.name, r.since, b.name"))["records"])
        print("  text index:", copy.list_text_indexes())

        # A hot backup is one file; restore makes it a new database directory.
        db.backup(f"{tmp}/backup.mdb")
        db.backup_compact(f"{tmp}/backup-compact.mdb")
        KavroDB.restore(f"{tmp}/backup-compact.mdb", f"{tmp}/restored")
        restored = KavroDB(f"{tmp}/restored")
        print("restored nodes:", count(restored, "MATCH (n) RETURN count(n)"),
              "edges:", count(restored, "MATCH ()-[r]->() RETURN count(r)"))
        try:
            KavroDB.restore(f"{tmp}/backup.mdb", f"{tmp}/restored")
        except RuntimeError as error:
            print("restore over a database:", str(error).replace(tmp, "<tmp>"))


if __name__ == "__main__":
    main()
