"""Full-text search: BM25 over indexed node properties, with stemming."""
import json
import tempfile

from kavrodb import KavroDB


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(f"{tmp}/graph")
        docs = {
            "Engines": "The analytical engine weaves algebraic patterns just as the loom weaves flowers.",
            "Looms": "Jacquard looms read punched cards; the cards tell the loom which threads to lift.",
            "Notes": "Her notes describe an algorithm for computing Bernoulli numbers on the engine.",
            "Motores": "Los motores analíticos calculan números con tarjetas perforadas.",
        }
        ids = {}
        for title, body in docs.items():
            label = "Article" if title != "Motores" else "Articulo"
            ids[db.add_node(label, json.dumps({"title": title, "body": body}))] = title

        # An index covers one label and one property and stems in its language.
        db.create_text_index("Article", "body")               # English
        db.create_text_index("Articulo", "body", "spanish")
        print("indexes:", db.list_text_indexes())
        print("has Article.body:", db.has_text_index("Article", "body"))

        def show(query: str, label: str | None = None, property: str | None = None, limit: int = 10) -> None:
            hits = json.loads(db.text_search(query, label, property, limit))
            print(f"search {query!r}:", [(ids[h["node"]], h["label"], round(h["score"], 3)) for h in hits])

        show("weaving looms")                  # stems: weav, loom
        show("engine", label="Article", property="body", limit=1)
        show("motor", label="Articulo")
        show("the")                            # a stop word only: no hits

        # Nodes written later are indexed when they are written.
        ids[db.add_node("Article", json.dumps({"title": "Cards", "body": "Punched cards carried the program."}))] = "Cards"
        show("card")

        # Cypher: CREATE INDEX on a node label and property makes an English
        # full-text index on it (nothing else); DROP INDEX removes it.
        db.query("CREATE INDEX FOR (n:Article) ON (n.title)")
        print("after CREATE INDEX:", db.list_text_indexes())
        show("notes", property="title")
        db.drop_text_index("Article", "title")
        print("after drop_text_index:", db.has_text_index("Article", "title"))


if __name__ == "__main__":
    main()
