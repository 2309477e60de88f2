"""Reads of stored records damaged on disk: a string that is not UTF-8 is
refused with the decoder's text as a RuntimeError, on every read path."""

import gc
import json
import re

import pytest

import kavrodb

NODE_PROPS = {"p": "\u00ffmarker"}
EDGE_PROPS = {"q": "\u00ffmarker"}


def props_field(props):
    """The props field of a stored record: the property blob as an array of
    byte values. The blob of one short string property is a fixmap of one
    entry with fixstr key and value."""
    (key, value), = props.items()
    k, v = key.encode(), value.encode()
    blob = bytes([0x81, 0xa0 + len(k)]) + k + bytes([0xa0 + len(v)]) + v
    return bytes([0x90 + len(blob)]) + b"".join(bytes([0xcc, c]) if c >= 0x80 else bytes([c]) for c in blob)


def damage_props_header(field):
    """The props array header turned into a fixstr header of the same length:
    the string holds the array's bytes, and 0xcc 0xc3 is not UTF-8."""
    return bytes([field[0] + 0x10]) + field[1:]


def damage_value_byte(field):
    """The continuation byte of the value's first character turned into 0xff."""
    at = field.index(bytes([0xcc, 0xbf]))
    return field[:at + 1] + b"\xff" + field[at + 2:]


# Each case: the damage, the position details of the refusal, and whether the
# record is still whole (the value's damage leaves it whole: only the property
# map fails to decode).
DAMAGES = {
    "props_header": (damage_props_header, "invalid utf-8 sequence of 1 bytes from index 7", False),
    "value_byte": (damage_value_byte, "invalid utf-8 sequence of 1 bytes from index 0", True),
}


@pytest.fixture(params=sorted(DAMAGES))
def damaged(request, tmp_path):
    path = tmp_path / "db"
    db = kavrodb.KavroDB(str(path))
    node = db.add_node("P", json.dumps(NODE_PROPS))
    db.add_edge(node, node, "R", json.dumps(EDGE_PROPS))
    del db
    gc.collect()
    damage, details, record_whole = DAMAGES[request.param]
    data = (path / "data.mdb").read_bytes()
    for props in (NODE_PROPS, EDGE_PROPS):
        field = props_field(props)
        assert field in data
        data = data.replace(field, damage(field))
    (path / "data.mdb").write_bytes(data)
    return kavrodb.KavroDB(str(path)), "string found to be invalid utf8: " + details, record_whole


# "{blob}" stands for the prefix where only the property map is damaged: the
# executor and the export give the decoder's message without the error's kind
# for a property map, the store error's text for a record.
@pytest.mark.parametrize("read, prefix", [
    (lambda db: db.get_node(0), "decode: "),
    (lambda db: db.get_edge(0), "decode: "),
    (lambda db: db.query("MATCH (n) RETURN n.p"), "execution error: decode: "),
    (lambda db: db.query("MATCH (n) RETURN n"), "execution error: decode: "),
    (lambda db: db.query("MATCH (n) WHERE n.p = 'x' RETURN count(*)"), "execution error: decode: "),
    (lambda db: db.query("MATCH ()-[r]->() RETURN r.q"), "execution error: decode: "),
    (lambda db: db.query("MATCH ()-[r]->() RETURN r"), "execution error: {blob}"),
], ids=["get_node", "get_edge", "property", "node", "filter", "edge_property", "edge"])
def test_non_utf8_string_is_refused_with_the_decoder_text(damaged, read, prefix):
    db, text, record_whole = damaged
    prefix = prefix.format(blob="" if record_whole else "decode: ")
    with pytest.raises(RuntimeError, match="^" + re.escape(prefix + text) + "$"):
        read(db)


def test_labels_export_and_counts_of_a_damaged_database(damaged, tmp_path):
    db, text, record_whole = damaged
    if record_whole:
        assert db.node_labels(0) == ["P"]
    else:
        with pytest.raises(RuntimeError, match="^" + re.escape("decode: " + text) + "$"):
            db.node_labels(0)
    export = "execution error: " + ("" if record_whole else "decode: ") + text
    with pytest.raises(RuntimeError, match="^" + re.escape(export) + "$"):
        db.query(f"EXPORT DATABASE '{tmp_path / 'export'}'")
    # The stored count needs no record.
    assert json.loads(db.query("MATCH (n) RETURN count(*) AS c"))["records"] == [{"values": [1]}]
