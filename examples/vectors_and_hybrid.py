"""Vector search over node embeddings, and hybrid retrieval that fuses vector
and full-text hits and follows relationships from them."""
import json
import tempfile

from kavrodb import KavroDB


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(f"{tmp}/graph")
        # Four passages with 3-dimensional embeddings (a real program takes
        # them from an embedding model), and the topics they mention.
        passages = [
            ("looms", "Looms read punched cards to choose their threads.", [0.9, 0.1, 0.0], "weaving"),
            ("store", "The engine stores numbers in columns of wheels.", [0.1, 0.9, 0.1], "machines"),
            ("bernoulli", "Bernoulli numbers by a program of the engine.", [0.2, 0.8, 0.4], "machines"),
            ("poetry", "Poetry and the science of the imagination.", [0.0, 0.2, 0.9], "poetry"),
        ]
        topics = {t: db.add_node("Topic", json.dumps({"name": t})) for t in ("weaving", "machines", "poetry")}
        names = {node: f"topic:{t}" for t, node in topics.items()}
        for name, text, embedding, topic in passages:
            node = db.add_node("Passage", json.dumps({"text": text, "topic": topic}))
            names[node] = name
            db.upsert_vector(node, embedding)          # stored with the node, indexed in memory
            db.add_edge(node, topics[topic], "ABOUT", "{}")
        db.create_text_index("Passage", "text")

        # The index defaults to cosine distance over float32.
        hits = json.loads(db.vector_search([0.15, 0.85, 0.2], 2))
        print("nearest 2:", [(names[h["node"]], round(h["distance"], 4)) for h in hits])
        hits = json.loads(db.vector_search([0.15, 0.85, 0.2], 3, label="Passage",
                                           properties=json.dumps({"topic": "poetry"})))
        print("filtered by property:", [names[h["node"]] for h in hits])
        db.configure_vector_index("l2", reindex=True)
        hits = json.loads(db.vector_search([0.9, 0.1, 0.0], 1))
        print("l2 nearest:", [(names[h["node"]], round(h["distance"], 4)) for h in hits])
        db.configure_vector_index("cosine", reindex=True)

        # Hybrid: vector seeds and text seeds fused by reciprocal rank, then
        # expanded along relationships (hops) into the topics they are about.
        result = json.loads(db.retrieve_hybrid(vector=[0.15, 0.85, 0.2], text_query="punched cards",
                                               vector_k=2, text_k=2, hops=1))
        ranked = sorted(result["scores"].items(), key=lambda kv: -kv[1])
        print("hybrid seeds:", [(names[int(n)], round(s, 4)) for n, s in ranked])
        print("hybrid nodes:", sorted(names[n] for n in result["nodes"]))
        print("hybrid edges:", len(result["edges"]), "truncated:", result["truncated"])
        result = json.loads(db.retrieve_hybrid(vector=[0.15, 0.85, 0.2], text_query="punched cards",
                                               fusion_strategy="weighted", vector_weight=0.7, text_weight=0.3,
                                               hops=0))
        print("weighted:", sorted((names[int(n)], round(s, 4)) for n, s in result["scores"].items()))

        # The same from Cypher.
        for cypher in [
            "CALL kavrodb.retrieve.vector([0.15, 0.85, 0.2], {k: 1, hops: 1}) YIELD nodeId, distance "
            "RETURN nodeId, distance",
            "CALL kavrodb.retrieve.hybrid([0.15, 0.85, 0.2], 'punched cards', {vectorK: 1, textK: 1, hops: 0}) "
            "YIELD nodeId, score RETURN nodeId, score",
        ]:
            rows = [r["values"] for r in json.loads(db.query(cypher))["records"]]
            print(cypher.split("(")[0], [(names[n], None if v is None else round(v, 4)) for n, v in rows])


if __name__ == "__main__":
    main()
